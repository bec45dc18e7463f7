/*
 * Keeps a text on disk after some operation has failed, and adds to that operation's error where
 * the text went. keptOnFailure reads the clock and calls keepDraft, which makes the directory and
 * writes a new file there. If that fails too, its reason is appended and the first error still
 * leads.
 */
#include "quib/drafts.hpp"

#include "common/io.hpp"
#include "common/timestamp.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace quib {
namespace {

// "2026-12-19T18-05-03Z": the time, in a form every file system takes.
std::string fileTime(std::int64_t nowMicros) {
    std::string stamp = formatTimestamp(nowMicros).substr(0, 19);
    for (char& c : stamp)
        if (c == ':') c = '-';
    return stamp + "Z";
}

std::uint32_t randomPart() {
    std::uint32_t value = 0;
    // When the kernel gives no random bytes, process ID and clock stand in. That is enough, since
    // the exclusive create in keepDraft, not this value, keeps names apart.
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        value =
            static_cast<std::uint32_t>(::getpid()) ^
            static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return value;
}

} // namespace

std::string draftsDirectory() {
    // XDG_STATE_HOME counts only as an absolute path, as the base directory
    // rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/state";
    }
    // "/state//" becomes "/state"; the size test stops a base of "/" from being emptied.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/quib/drafts";
}

result<std::string> keepDraft(std::string_view text, std::int64_t nowMicros) {
    const std::string dir = draftsDirectory();
    if (auto made = makeDirectories(dir); !made) return std::unexpected(made.error());
    constexpr int attempts = 20;
    std::string path;
    for (int i = 0; i < attempts; ++i) {
        path =
            dir + "/" + fileTime(nowMicros) + "-" + std::to_string(randomPart() % 100000) + ".md";
        // O_EXCL refuses a name already in use, so no earlier draft is overwritten; the next pass
        // draws another number.
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return platformError("open", path);
        }
        auto written = writeAll(fd, text, path);
        // A failed write skips fsync, but close runs regardless so the descriptor is released. The
        // path is returned only when all three succeed.
        const bool synced = written && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (!written) return std::unexpected(written.error());
        if (!synced) return platformError("fsync", path);
        if (!closed) return platformError("close", path);
        return path;
    }
    errno = EEXIST;
    return platformError("open", path);
}

error keptOnFailure(error failed, std::string_view text) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto kept = keepDraft(text, now);
    failed.text += kept ? "; your text is kept in " + *kept
                        : "; your text could not be kept either (" + kept.error().text + ")";
    return failed;
}

} // namespace quib
