#include "quib/editor.hpp"

#include "common/io.hpp"
#include "common/text.hpp"
#include "quib/drafts.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace quib {
namespace {

// While a note's file exists, a closed terminal (SIGHUP) or a shutdown
// (SIGTERM) must not end quib with the note left in the temporary directory.
// The handler can only read what is set before it is installed: the file's
// path (the buffer of its tempNote, which stays in place) and the editor's
// process while it runs.
constexpr std::array<int, 2> endings{SIGHUP, SIGTERM};
std::atomic<const char*> pendingNote{nullptr};
std::atomic<pid_t> runningEditor{0};
static_assert(std::atomic<const char*>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

void removeNoteAndDie(int signalNumber) {
    if (const char* path = pendingNote.load()) ::unlink(path);
    // Left alone, the editor would go on without quib, holding the terminal,
    // and could save the note to the file again.
    if (const pid_t editor = runningEditor.load(); editor > 0) ::kill(editor, signalNumber);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    // Delivered with the default action once this handler returns.
    (void)::raise(signalNumber);
}

// The temporary note file: removed by path when this goes, whatever happened,
// and by the handler above on SIGHUP or SIGTERM until then. Never moved, so
// that the path the handler holds stays valid.
struct tempNote {
    std::string path;
    int fd = -1; // open from creation until the initial text is written
    std::array<struct sigaction, endings.size()> previous{};
    std::array<bool, endings.size()> replaced{};

    tempNote() = default;
    tempNote(const tempNote&) = delete;
    tempNote& operator=(const tempNote&) = delete;
    ~tempNote() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str()); // a failure leaves the file; nothing to do
        pendingNote = nullptr;
        for (std::size_t i = 0; i < endings.size(); ++i)
            if (replaced[i]) ::sigaction(endings[i], &previous[i], nullptr);
    }
};

// Installs the handler for the file's lifetime. A signal the user chose to
// ignore stays ignored.
void removeOnSignal(tempNote& file) {
    pendingNote = file.path.c_str();
    struct sigaction handler {};
    handler.sa_handler = removeNoteAndDie;
    ::sigemptyset(&handler.sa_mask);
    for (const int signalNumber : endings)
        ::sigaddset(&handler.sa_mask, signalNumber);
    for (std::size_t i = 0; i < endings.size(); ++i) {
        if (::sigaction(endings[i], nullptr, &file.previous[i]) != 0 ||
            file.previous[i].sa_handler == SIG_IGN)
            continue;
        file.replaced[i] = ::sigaction(endings[i], &handler, nullptr) == 0;
    }
}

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
status createTempNote(tempNote& file) {
    const std::string dir = tempDirectory();
    const std::string prefix = dir == "/" ? "/quib-" : dir + "/quib-";
    constexpr int attempts = 100;
    int lastError = EEXIST;
    std::string path;
    for (int i = 0; i < attempts; ++i) {
        path = prefix + std::to_string(randomNumber()) + ".md";
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file.path = std::move(path);
            file.fd = fd;
            removeOnSignal(file);
            return {};
        }
        lastError = errno;
        if (lastError != EEXIST) break;
    }
    errno = lastError;
    return platformError("open", path);
}

// Writes the initial text and closes the file, so the editor gets it to itself.
status fillAndClose(tempNote& file, std::string_view initial) {
    if (auto written = writeAll(file.fd, initial, file.path); !written) return written;
    // The descriptor is gone after close() whatever it reports, so never close twice.
    if (::close(std::exchange(file.fd, -1)) != 0) return platformError("close", file.path);
    return {};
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

// Runs the editor on the file, sharing the terminal, and waits for its end.
status runEditor(const std::vector<std::string>& command, const std::string& path) {
    std::vector<std::string> argv = command;
    argv.push_back(path);
    // The editor gets the defaults back for what quib ignores: SIGPIPE always,
    // the two interrupts while it waits.
    static constexpr std::array defaults{SIGINT, SIGQUIT, SIGPIPE};
    const interruptsIgnored guard;
    auto started = startProgram(argv, false, defaults);
    if (!started) return fail("cannot run " + quote(command.front()) + ": " + started.error().text);

    const pid_t pid = *started;
    // Waited for without reaping first: while the handler may still signal
    // the editor, its process ID cannot pass to another process.
    runningEditor = pid;
    siginfo_t ended{};
    int waited = 0;
    while ((waited = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    runningEditor = 0;
    if (waited < 0) return fail(std::string("wait: ") + std::strerror(errno));
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) return fail(std::string("wait: ") + std::strerror(errno));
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

    tempNote file;
    if (auto made = createTempNote(file); !made) return std::unexpected(made.error());
    if (auto ready = fillAndClose(file, initial); !ready) return std::unexpected(ready.error());

    if (auto ran = runEditor(command, file.path); !ran)
        return std::unexpected(wrap("editor exited: %w", ran.error()));

    // By path, not by the creation handle: an editor may save by putting a new
    // file in the old one's place.
    auto saved = readWholeFile(file.path);
    if (!saved) return std::unexpected(saved.error());
    return std::string(stripTrailingNewlines(*saved));
}

status cmdCompose(client& c) {
    auto text = editorNote("");
    if (!text) return std::unexpected(text.error());
    if (trim(*text).empty()) {
        writeLine(stderr, "nothing to save");
        return {};
    }

    auto created = c.create(*text);
    // What the user wrote outlives a failed save.
    if (!created) return std::unexpected(keptOnFailure(created.error(), *text));
    writeLine(stdout, terminalSafe(stdout, shortID(created->ID)));
    return {};
}

} // namespace quib
