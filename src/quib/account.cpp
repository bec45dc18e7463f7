#include "quib/account.hpp"

#include "common/io.hpp"
#include "common/terminal.hpp"
#include "common/text.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quib {
namespace {

// Where writing to the path really lands: symbolic links at the last element
// are followed, so that the links stay and the file they lead to is replaced.
result<std::string> followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return platformError("readlink", path);
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            path = std::move(target);
        } else {
            path = directoryOf(path);
            path += '/';
            path += target;
        }
    }
    errno = ELOOP;
    return platformError("open", path);
}

// A temporary file that is removed when it goes out of scope, unless `path`
// has been cleared because it was renamed into place.
struct tempFile {
    std::string path;
    fileDescriptor file;
    tempFile(std::string p, int fd) : path(std::move(p)), file(fd) {}
    tempFile(const tempFile&) = delete;
    tempFile& operator=(const tempFile&) = delete;
    ~tempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// Replaces the file's content all at once: a new file beside it, flushed to
// disk, then renamed over it. A crash or a full disk leaves either the old
// content or the new, never a torn file.
status replaceFile(const std::string& path, std::string_view content) {
    const auto target = followLinks(path);
    if (!target) return std::unexpected(target.error());
    const std::string dir = directoryOf(*target);

    // mkostemp creates it exclusively. The mode is set outright rather than
    // taken from the file it replaces: a token is for its owner's eyes only,
    // however the old file was left.
    std::string pattern =
        dir + "/." + std::filesystem::path(*target).filename().string() + "-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return platformError("create", pattern);
    tempFile temp(pattern, fd);

    if (::fchmod(fd, 0600) != 0) return platformError("chmod", temp.path);
    if (auto written = writeAll(fd, content, temp.path); !written) return written;
    if (::fsync(fd) != 0) return platformError("fsync", temp.path);
    if (::close(std::exchange(temp.file.value, -1)) != 0) return platformError("close", temp.path);
    if (::rename(temp.path.c_str(), target->c_str()) != 0)
        return platformError("rename " + temp.path + " to", *target);
    temp.path.clear();

    // Make the rename itself durable; the new content is in place either way.
    const fileDescriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.value >= 0) ::fsync(directory.value);
    return {};
}

} // namespace

std::string tokenPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    // The last element is always "token", so cleaning never leaves a trailing slash.
    return (std::filesystem::path(std::string(home) + "/.config/quib/token"))
        .lexically_normal()
        .string();
}

std::string loadToken() {
    const std::string path = tokenPath();
    if (path.empty()) return {};
    const auto content = readWholeFile(path);
    return content ? std::string(trim(*content)) : std::string();
}

status saveToken(std::string_view token) {
    const std::string path = tokenPath();
    if (path.empty()) return fail("cannot resolve home directory");
    if (auto made = makeDirectories(directoryOf(path)); !made) return made;
    return replaceFile(path, token);
}

status openBrowser(const std::string& url) {
    // quib ignores SIGPIPE, and an ignored signal stays ignored across exec.
    static constexpr std::array defaults{SIGPIPE};
    // Not waited for: the browser may outlive quib, which exits soon after.
    auto started = startProgram({"xdg-open", url}, true, defaults);
    if (!started) return fail("start xdg-open: " + started.error().text);
    return {};
}

status cmdLogin(client& c) {
    const std::string url = c.baseURL + "/tokens";
    writeTo(stderr, "Opening " + url + " — sign in, generate a token, and copy it.\n");
    // Without a browser the user opens the printed address by hand.
    (void)openBrowser(url);

    const std::string line = readSecretLine("Paste token: ");
    const std::string token(trim(line));
    if (token.empty()) return fail("no token entered");

    c.token = token;
    const auto login = c.whoami();
    if (!login) return std::unexpected(wrap("token rejected: %w", login.error()));
    if (auto saved = saveToken(token); !saved) return saved;

    // The login name is the service's text: escaped where a terminal would obey it.
    writeTo(stdout, "Logged in as " + terminalSafe(stdout, *login) + ". Token saved to " +
                        tokenPath() + "\n");
    return {};
}

status cmdStatus(client& c) {
    if (c.token.empty()) {
        writeTo(stdout, "Not logged in. Run `quib login`.\n");
        return {};
    }
    const auto login = c.whoami();
    if (!login) return std::unexpected(wrap("saved token is not valid: %w", login.error()));
    writeTo(stdout,
            "Logged in as " + terminalSafe(stdout, *login) + " (token: " + tokenPath() + ")\n");
    return {};
}

status cmdLogout() {
    // A missing file is the state logout asks for; other failures are not reported either.
    if (const std::string path = tokenPath(); !path.empty()) ::unlink(path.c_str());
    writeTo(stdout, "Logged out.\n");
    return {};
}

} // namespace quib
