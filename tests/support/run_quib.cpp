/*
 * Runs a program as a child with chosen standard streams and environment, and provides the scratch
 * directories and file helpers tests use around it. A run sets up the child's input, output pipes
 * and optional pseudo-terminal, forks, then polls in a single loop that feeds input and gathers
 * output until both output pipes close or the deadline passes. Only then is the child reaped and
 * the rest of the terminal output collected. Descriptors sit in owning wrappers where -1 means
 * closed, and the loop steers by that value.
 */
#include "run_quib.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace quibtest {

namespace fs = std::filesystem;

namespace {

// The message is built from errno, so call this right after the system call it judges, before
// anything else can change errno.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Sole owner of a descriptor: moving leaves -1 behind, so each number is closed once, and
// resetting an empty one does nothing.
struct fd {
    int value = -1;
    fd() = default;
    explicit fd(int v) : value(v) {}
    fd(fd&& other) noexcept : value(std::exchange(other.value, -1)) {}
    fd& operator=(fd&& other) noexcept {
        reset();
        value = std::exchange(other.value, -1);
        return *this;
    }
    ~fd() { reset(); }
    void reset() {
        if (value >= 0) ::close(value);
        value = -1;
    }
};

// The read end comes first, the write end second. Close-on-exec matters because the child should
// keep only its dup2 copies; a stray write end left open in it would hold back end of file.
std::pair<fd, fd> makePipe() {
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
    return {fd(ends[0]), fd(ends[1])};
}

// Does one read and returns false once the stream is finished, having closed `from` so that the
// poll loop drops it. Any error but EINTR and EAGAIN counts as the end, which covers the EIO Linux
// reports on a pseudo-terminal master when its last slave closes.
bool drain(fd& from, std::string& into) {
    char buffer[65536];
    const ssize_t got = ::read(from.value, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    from.reset();
    return false;
}

} // namespace

runResult runProgram(const std::string& program, const runOptions& options) {
    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();
    fd stdinChild, stdinParent, master;
    fd masterProbe; // stays open after `master` is drained to EOF, to read the final modes
    fs::path inputFile;

    switch (options.stdinMode) {
    case stdinKind::devnull:
        stdinChild = fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        check(stdinChild.value >= 0, "open /dev/null");
        break;
    case stdinKind::pipe: {
        auto [r, w] = makePipe();
        stdinChild = std::move(r);
        stdinParent = std::move(w);
        break;
    }
    case stdinKind::file: {
        char name[] = "/tmp/quib-test-stdin-XXXXXX";
        const int file = ::mkstemp(name);
        check(file >= 0, "mkstemp");
        inputFile = name;
        ::close(file);
        // The input is written through a separate stream and the file opened again read-only, so
        // the child starts reading at offset 0.
        writeFile(inputFile, options.input);
        stdinChild = fd(::open(name, O_RDONLY | O_CLOEXEC));
        check(stdinChild.value >= 0, "open input file");
        break;
    }
    case stdinKind::tty: {
        int m, s;
        check(::openpty(&m, &s, nullptr, nullptr, nullptr) == 0, "openpty");
        master = fd(m);
        masterProbe = fd(::fcntl(m, F_DUPFD_CLOEXEC, 0));
        stdinChild = fd(s);
        ::fcntl(m, F_SETFD, FD_CLOEXEC);
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
        break;
    }
    }

    fd outTerminal;
    if (options.stdoutTerminal || options.stderrTerminal) {
        // In tty mode a duplicate of the slave is used, so input and output share one terminal and
        // `master` sees both; otherwise a new pair is opened for output alone.
        if (options.stdinMode == stdinKind::tty) {
            outTerminal = fd(::fcntl(stdinChild.value, F_DUPFD_CLOEXEC, 0));
        } else {
            int m, s;
            check(::openpty(&m, &s, nullptr, nullptr, nullptr) == 0, "openpty");
            master = fd(m);
            outTerminal = fd(s);
            ::fcntl(m, F_SETFD, FD_CLOEXEC);
            ::fcntl(s, F_SETFD, FD_CLOEXEC);
        }
        check(outTerminal.value >= 0, "terminal for stdout");
    }

    // The pointer arrays refer into these strings, so each string vector is filled completely
    // before any pointer is taken: growth could move the text. Both arrays end in a null pointer,
    // as execve requires.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : options.env)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // Either branch makes the child leader of its own process group, which is what lets a
        // timeout kill the whole group through -pid. A terminal needs the new session too, since
        // only a session leader can acquire a controlling terminal.
        if (options.stdinMode == stdinKind::tty) {
            ::setsid();
            ::ioctl(stdinChild.value, TIOCSCTTY, 0);
        } else {
            ::setpgid(0, 0);
        }
        ::dup2(stdinChild.value, STDIN_FILENO);
        ::dup2(options.stdoutTerminal ? outTerminal.value : outWrite.value, STDOUT_FILENO);
        ::dup2(options.stderrTerminal ? outTerminal.value : errWrite.value, STDERR_FILENO);
        // Exit code 126 reports a working directory that could not be entered, and 127 below a
        // program that could not be executed. _exit skips the exit handlers and stream buffers
        // inherited from the test process.
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
            ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must let go of the child's ends: while it held a write end itself, the matching
    // read end would never reach end of file and the loop would run to the deadline.
    stdinChild.reset();
    outTerminal.reset();
    outWrite.reset();
    errWrite.reset();

    runResult result;
    std::size_t written = 0;
    const bool typeIntoTty = options.stdinMode == stdinKind::tty && !options.input.empty();
    // With nothing to write, closing now gives the child an immediate end of input.
    if (options.stdinMode == stdinKind::pipe && options.input.empty()) stdinParent.reset();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    while (outRead.value >= 0 || errRead.value >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The kill shows up in the result as signal 9 with exitCode still -1; this flag tells
            // it from a SIGKILL sent by someone else.
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        std::vector<pollfd> polled;
        if (outRead.value >= 0) polled.push_back({outRead.value, POLLIN, 0});
        if (errRead.value >= 0) polled.push_back({errRead.value, POLLIN, 0});
        if (master.value >= 0) polled.push_back({master.value, POLLIN, 0});
        const bool pipeWriting = stdinParent.value >= 0;
        if (pipeWriting) polled.push_back({stdinParent.value, POLLOUT, 0});
        // Decided before this round's reads, so a prompt arriving now triggers typing in the next
        // round. When ready, poll does not wait; otherwise it waits at most 50 ms, so the deadline
        // and the prompt are looked at regularly.
        const bool ttyReady =
            typeIntoTty && written < options.input.size() &&
            (options.typeAfter.empty() || result.err.find(options.typeAfter) != std::string::npos);
        ::poll(polled.data(), polled.size(), ttyReady ? 0 : 50);

        for (const pollfd& p : polled) {
            if (p.revents == 0) continue;
            if (p.fd == outRead.value)
                drain(outRead, result.out);
            else if (p.fd == errRead.value)
                drain(errRead, result.err);
            else if (p.fd == master.value)
                drain(master, result.terminal);
            else if (p.fd == stdinParent.value) {
                const ssize_t put = ::write(stdinParent.value, options.input.data() + written,
                                            options.input.size() - written);
                if (put > 0) written += static_cast<std::size_t>(put);
                // Closing after the last byte is what the child sees as end of input.
                if (put < 0 || written == options.input.size()) stdinParent.reset();
            }
        }
        if (ttyReady) {
            const ssize_t put = ::write(master.value, options.input.data() + written,
                                        options.input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
        }
    }

    int status = 0;
    // Retried when interrupted, as a status left at 0 would decode as a normal exit with code 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (master.value >= 0) {
        // Collect what is left on the terminal without blocking.
        ::fcntl(master.value, F_SETFL, O_NONBLOCK);
        // Reading stops at the end of the stream or after 10 ms of silence, so a process still
        // holding the slave open cannot stall the test.
        while (master.value >= 0 && drain(master, result.terminal)) {
            pollfd p{master.value, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) break;
        }
    }
    if (masterProbe.value >= 0) {
        // The modes of the pseudo-terminal pair, as the program left them.
        termios modes{};
        if (::tcgetattr(masterProbe.value, &modes) == 0)
            result.terminalEcho = (modes.c_lflag & ECHO) != 0;
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (!inputFile.empty()) fs::remove(inputFile);
    return result;
}

runResult runQuib(const runOptions& options) {
    return runProgram(QUIB_BINARY, options);
}

sandbox::sandbox() {
    char pattern[] = "/tmp/quib-e2e-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array, and it
    // holds the real path only after this call.
    check(::mkdtemp(pattern) != nullptr, "mkdtemp");
    root = pattern;
    home = root / "home";
    tmp = root / "tmp";
    bin = root / "bin";
    fs::create_directories(home);
    fs::create_directories(tmp);
    fs::create_directories(bin);
    env = {
        {"HOME", home.string()},
        {"TMPDIR", tmp.string()},
        {"PATH", bin.string() + ":/usr/bin:/bin"},
        {"TZ", "UTC"},
        {"LANG", "C.UTF-8"},
    };
    // Sanitizer settings reach the program under test, so that a finding aborts it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env[name] = value;
}

sandbox::~sandbox() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

fs::path sandbox::script(const std::string& name, const std::string& body) const {
    const fs::path path = bin / name;
    writeFile(path, "#!/bin/sh\n" + body);
    // Sets mode 0750 exactly, replacing whatever the umask left on the new file.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

std::vector<fs::path> sandbox::tmpFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tmp))
        files.push_back(entry.path());
    return files;
}

std::vector<fs::path> sandbox::drafts() const {
    std::vector<fs::path> files;
    const fs::path dir = home / ".local" / "state" / "quib" / "drafts";
    // Iterating a missing directory would throw; no directory simply means no drafts.
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.push_back(entry.path());
    return files;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace quibtest
