/*
 * Wraps the system calls for files, directories and child processes so that failures come back as
 * error values. Most of them go through platformError, which reads errno and so must be called
 * straight after the call that failed, before anything else can change it. Reads and writes
 * interrupted by a signal are tried again. startProgram words its own errors, because the
 * posix_spawn functions return their error number instead of setting errno.
 */
#include "common/io.hpp"

#include "common/text.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. startProgram passes it on, so a child inherits the
// whole environment.
extern char** environ;

namespace quib {

void writeTo(std::FILE* stream, std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stream);
}

void writeLine(std::FILE* stream, std::string_view text) {
    // Joined first, so that one fwrite carries the text and its newline.
    writeTo(stream, std::string(text) + "\n");
}

std::string terminalSafe(std::FILE* stream, std::string_view text) {
    if (::isatty(::fileno(stream)) == 1) return escapeControls(text);
    return std::string(text);
}

fileDescriptor::~fileDescriptor() {
    // A negative value marks a descriptor that was never opened, was moved from or was released.
    if (value >= 0) ::close(value);
}

std::unexpected<error> platformError(std::string_view operation, std::string_view path) {
    return fail(std::string(operation) + " " + std::string(path) + ": " + std::strerror(errno));
}

result<std::string> readWholeFile(const std::string& path) {
    // O_CLOEXEC keeps the file from leaking into a program started meanwhile.
    const fileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0) return platformError("open", path);
    std::string content;
    std::array<char, 65536> buffer;
    for (;;) {
        // A read may return fewer bytes than asked for, so only 0 means the end of the file.
        const ssize_t got = ::read(file.value, buffer.data(), buffer.size());
        if (got > 0) {
            content.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            return content;
        } else if (errno != EINTR) {
            return platformError("read", path);
        }
    }
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/a/b.txt" gives "/a".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

bool isDirectory(const std::string& path) {
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

status makeDirectories(const std::string& dir) {
    if (isDirectory(dir)) return {};
    // Starts at 1 so that a leading slash does not yield an empty prefix. For "/a/b" the prefixes
    // are "/a" and then "/a/b", where no slash is left and substr takes the whole path.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string prefix = dir.substr(0, end);
        if (!isDirectory(prefix) && ::mkdir(prefix.c_str(), 0700) != 0) {
            // Lost a race with someone creating it is fine; a file in the way is not.
            if (errno != EEXIST) return platformError("mkdir", prefix);
            if (!isDirectory(prefix)) {
                // errno says only that the name exists; this gives the real reason, that it is not
                // a directory.
                errno = ENOTDIR;
                return platformError("mkdir", prefix);
            }
        }
        if (end == std::string::npos) return {};
    }
}

status writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        // write may take only part of the bytes, so the loop goes on with the rest. After a
        // failure some of them may already be written.
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return platformError("write", path);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

namespace {

// Ties the two spawn objects to a scope, so each return from startProgram destroys them. A copy
// would destroy them twice.
struct spawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    spawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    spawnSetup(const spawnSetup&) = delete;
    spawnSetup& operator=(const spawnSetup&) = delete;
    ~spawnSetup() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
};

} // namespace

result<pid_t> startProgram(const std::vector<std::string>& argv, bool streamsOnNullDevice,
                           std::span<const int> defaultSignals) {
    spawnSetup setup;
    int failed = 0;
    // Keeps the first failure; later successes do not hide it, and nothing is started once it is
    // set.
    auto check = [&](int code) {
        if (failed == 0) failed = code;
    };
    if (streamsOnNullDevice) {
        check(::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null",
                                                 O_RDONLY, 0));
        check(::posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null",
                                                 O_WRONLY, 0));
        check(::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null",
                                                 O_WRONLY, 0));
    }
    // Descriptors of our own, such as the service connection, stay with us.
    check(::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1));
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (const int signal : defaultSignals)
        ::sigaddset(&defaults, signal);
    check(::posix_spawnattr_setsigdefault(&setup.attributes, &defaults));
    // Without this flag the set of signals above would have no effect.
    check(::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF));

    // posix_spawnp wants pointers to mutable, NUL-terminated strings, ended by a null pointer.
    // They point into this copy, which must not change until the call is over. argv must hold at
    // least the program's name.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (failed == 0)
        failed = ::posix_spawnp(&child, pointers.front(), &setup.actions, &setup.attributes,
                                pointers.data(), environ);
    if (failed != 0) return fail(std::strerror(failed));
    // The child is not waited for here; that is left to the caller.
    return child;
}

} // namespace quib
