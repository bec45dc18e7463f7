#include "notes/editor.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace quib {
namespace {

std::string errnoText(int code) {
    return std::strerror(code);
}

// "<what> <path>: <system's reason>", the shape of every file error here.
error fileError(std::string_view what, std::string_view path, int code) {
    return error{std::string(what) + " " + std::string(path) + ": " + errnoText(code), nullptr};
}

// An open file descriptor, closed on every way out.
struct ownedFd {
    int value = -1;
    explicit ownedFd(int v) : value(v) {}
    ownedFd(const ownedFd&) = delete;
    ownedFd& operator=(const ownedFd&) = delete;
    ~ownedFd() {
        if (value >= 0) ::close(value);
    }
};

// The temporary note file: removed by path when this goes, whatever happened.
struct tempNote {
    std::string path;
    int fd = -1; // open from creation until the initial text is written
    tempNote() = default;
    tempNote(tempNote&& other) noexcept
        : path(std::exchange(other.path, {})), fd(std::exchange(other.fd, -1)) {}
    tempNote& operator=(tempNote&&) = delete;
    ~tempNote() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str()); // a failure leaves the file; nothing to do
    }
};

std::uint64_t randomNumber() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    // Without the kernel's generator the name need only differ between tries;
    // O_EXCL keeps an existing file safe either way.
    static std::uint64_t counter = 0;
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter;
}

std::string tempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A file of our own that did not exist before, readable by its owner only.
result<tempNote> createTempNote() {
    const std::string dir = tempDirectory();
    const std::string prefix = dir == "/" ? "/quib-" : dir + "/quib-";
    constexpr int attempts = 100;
    int lastError = EEXIST;
    std::string path;
    for (int i = 0; i < attempts; ++i) {
        path = prefix + std::to_string(randomNumber()) + ".md";
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            tempNote note;
            note.path = std::move(path);
            note.fd = fd;
            return note;
        }
        lastError = errno;
        if (lastError != EEXIST) break;
    }
    return std::unexpected(fileError("open", path, lastError));
}

status writeAll(int fd, std::string_view text, std::string_view path) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fileError("write", path, errno));
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// Writes the initial text and closes the file, so the editor gets it to itself.
status fillAndClose(tempNote& file, std::string_view initial) {
    if (auto written = writeAll(file.fd, initial, file.path); !written) return written;
    // The descriptor is gone after close() whatever it reports, so never close twice.
    if (::close(std::exchange(file.fd, -1)) != 0)
        return std::unexpected(fileError("close", file.path, errno));
    return {};
}

// By path, not by the creation handle: an editor may save by putting a new file
// in the old one's place.
result<std::string> readWhole(const std::string& path) {
    const ownedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0) return std::unexpected(fileError("open", path, errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.value, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::unexpected(fileError("read", path, errno));
        }
    }
}

// Like system(): while the editor has the terminal, a Ctrl-C or Ctrl-\ is the
// editor's business. Were quib killed instead, the note's file would be left
// behind. The previous dispositions come back on every way out.
struct interruptsIgnored {
    struct sigaction previousInt {};
    struct sigaction previousQuit {};
    interruptsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &previousInt);
        ::sigaction(SIGQUIT, &ignore, &previousQuit);
    }
    interruptsIgnored(const interruptsIgnored&) = delete;
    interruptsIgnored& operator=(const interruptsIgnored&) = delete;
    ~interruptsIgnored() {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGQUIT, &previousQuit, nullptr);
    }
};

struct spawnAttributes {
    posix_spawnattr_t value{};
    int failed = 0;
    spawnAttributes() : failed(posix_spawnattr_init(&value)) {}
    spawnAttributes(const spawnAttributes&) = delete;
    spawnAttributes& operator=(const spawnAttributes&) = delete;
    ~spawnAttributes() {
        if (failed == 0) posix_spawnattr_destroy(&value);
    }
};

// Runs the editor on the file, sharing the terminal, and waits for its end.
status runEditor(const std::vector<std::string>& command, const std::string& path) {
    std::vector<std::string> args = command;
    args.push_back(path);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string& program = command.front();
    auto cannotRun = [&](int code) {
        return fail("cannot run " + quote(program) + ": " + errnoText(code));
    };

    // Dispositions that quib ignores (SIGPIPE always, the two below while it
    // waits) would survive exec; the editor gets the defaults back.
    spawnAttributes attributes;
    if (attributes.failed != 0) return cannotRun(attributes.failed);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    if (const int code = posix_spawnattr_setsigdefault(&attributes.value, &defaults); code != 0)
        return cannotRun(code);
    if (const int code = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF);
        code != 0)
        return cannotRun(code);

    const interruptsIgnored guard;
    pid_t pid = 0;
    // A name without a slash is looked up on PATH; one with a slash is a path.
    if (const int code =
            posix_spawnp(&pid, program.c_str(), nullptr, &attributes.value, argv.data(), environ);
        code != 0)
        return cannotRun(code);

    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) return fail("wait: " + errnoText(errno));
    }
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0) return {};
        return fail("exit status " + std::to_string(WEXITSTATUS(waitStatus)));
    }
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        const char* name = ::strsignal(sig);
        return fail("killed by signal " + std::to_string(sig) + " (" +
                    (name != nullptr ? name : "unknown") + ")");
    }
    return fail("ended with wait status " + std::to_string(waitStatus));
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The path of `name` in the first PATH directory that holds it as an executable
// file, or empty. An empty PATH entry is the current directory, as for the shell.
std::string lookPath(std::string_view name) {
    const char* pathVar = std::getenv("PATH");
    std::string_view rest = pathVar != nullptr ? pathVar : "";
    if (rest.empty()) return {};
    for (;;) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(name);
        if (isExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

std::vector<std::string> pickEditor() {
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(variable);
        std::vector<std::string> fields = splitFields(value != nullptr ? value : "");
        if (!fields.empty()) return fields;
    }
    for (const char* name : {"vi", "nano", "vim", "nvim"}) {
        std::string found = lookPath(name);
        if (!found.empty()) return {std::move(found)};
    }
    return {};
}

result<std::string> editorNote(std::string_view initial) {
    const std::vector<std::string> command = pickEditor();
    if (command.empty())
        return fail("no editor found — set $EDITOR, or use `quib \"a note\"` / pipe stdin");

    auto file = createTempNote();
    if (!file) return std::unexpected(file.error());
    if (auto ready = fillAndClose(*file, initial); !ready) return std::unexpected(ready.error());

    if (auto ran = runEditor(command, file->path); !ran)
        return std::unexpected(wrap("editor exited: %w", ran.error()));

    auto saved = readWhole(file->path);
    if (!saved) return std::unexpected(saved.error());
    return std::string(stripTrailingNewlines(*saved));
}

status cmdCompose(client& c) {
    auto text = editorNote("");
    if (!text) return std::unexpected(text.error());
    if (trim(*text).empty()) {
        constexpr std::string_view line = "nothing to save\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return {};
    }

    auto created = c.create(*text);
    if (!created) return std::unexpected(created.error());
    const std::string line = std::string(shortID(created->ID)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return {};
}

} // namespace quib
