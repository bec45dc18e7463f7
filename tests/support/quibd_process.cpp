/*
 * Starts quibd as a child process with its output in temporary files, and learns its address from
 * the first line it prints. The constructor returns only when that line is complete; otherwise it
 * kills the child and throws. stop() signals the child and collects its exit status, and pid_ is
 * above zero only while there is a child left to collect. The functions after the class run single
 * quibd commands or openssl, and build on it where a database must exist first.
 */
#include "quibd_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quibtest {

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> baseEnvironment() {
    // The child gets this small environment instead of the test's own, so settings of the machine
    // do not change its behaviour.
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    // Sanitizer settings reach the program under test, so that a finding aborts it.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env[name] = value;
    return env;
}

} // namespace

namespace {

fs::path tempFile(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return pattern;
}

} // namespace

unprivilegedUser unprivileged() {
    // Only root can switch to another user; anyone else is unprivileged already and keeps the
    // current IDs.
    if (::geteuid() != 0) return {::geteuid(), ::getegid(), false};
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    return {nobody, nogroup, true};
}

quibdProcess::quibdProcess(quibdOptions options)
    : logFile_(tempFile("quibd-log")), outFile_(tempFile("quibd-out")) {
    const std::string binary = options.binary.empty() ? QUIBD_BINARY : options.binary.string();
    std::vector<std::string> args{binary, "serve", "--listen", options.listen};
    if (!options.db.empty()) args.insert(args.end(), {"--db", options.db.string()});
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    auto env = baseEnvironment();
    for (const auto& [name, value] : options.env)
        env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // These arrays point into args and envStrings, which must not change from here until execve.
    // They are built before the fork, so the child has little left to do but make system calls.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Both files were created by tempFile(), and they are opened before the user changes, so
        // the child writes to them even if that user could not open them.
        const int out = ::open(outFile_.c_str(), O_WRONLY | O_APPEND);
        const int err = ::open(logFile_.c_str(), O_WRONLY | O_APPEND);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // The user ID must change last: once root is given up, the process may no longer change
        // its groups. A failure exits with 126, so quibd never runs with more rights than asked
        // for.
        if (options.user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.group) != 0 ||
                                  ::setuid(options.user) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // Wait for the one line that says it is ready, or for the end of quibd.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string marker = "quibd: serving ";
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
        out = stdoutText();
        // Waiting for the newline keeps a half-written line from giving a shortened URL.
        if (out.find('\n') != std::string::npos) break;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been collected, so its ID must not be signalled or waited for again.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!out.starts_with(marker) || out.find('\n') == std::string::npos) {
        // A constructor that throws gets no destructor call, so the child has to be ended here. If
        // it has already exited, this does nothing.
        stop(SIGKILL);
        throw std::runtime_error("quibd did not start: stdout \"" + out + "\", log \"" + log() +
                                 "\"");
    }
    url_ = out.substr(marker.size(), out.find('\n') - marker.size());
}

quibdProcess::~quibdProcess() {
    // SIGKILL follows only when the gentler signal did not end the child in time.
    if (pid_ > 0 && stop(SIGTERM) < 0) stop(SIGKILL);
    std::error_code ignored;
    fs::remove(logFile_, ignored);
    fs::remove(outFile_, ignored);
}

std::string quibdProcess::hostPort() const {
    const auto scheme = url_.find("://");
    const auto path = url_.find('/', scheme + 3);
    return url_.substr(scheme + 3, path - scheme - 3);
}

std::string quibdProcess::origin() const {
    return url_.substr(0, url_.find('/', url_.find("://") + 3));
}

// Returns the exit code, or 128 plus the signal number if a signal ended the child, so SIGKILL
// gives 137. The result is -1 when there is no child or it did not end in time; after a time-out
// pid_ is kept, so a stronger signal can follow.
int quibdProcess::stop(int signal, int timeoutSeconds) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // WNOHANG makes the call return at once, so the loop can watch the deadline.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

std::string quibdProcess::log() const {
    return readFile(logFile_);
}

std::string quibdProcess::stdoutText() const {
    return readFile(outFile_);
}

runResult runQuibd(const runOptions& options) {
    runOptions withEnv = options;
    for (const auto& [name, value] : baseEnvironment())
        withEnv.env.try_emplace(name, value);
    return runProgram(QUIBD_BINARY, withEnv);
}

void createDatabase(const fs::path& db) {
    quibdOptions options;
    options.db = db;
    // Serving once is what creates the database; the process is then stopped and must exit with 0.
    quibdProcess served(options);
    if (served.stop() != 0) throw std::runtime_error("quibd did not stop: " + served.log());
}

std::string createToken(const fs::path& db, const std::string& login) {
    const bool uri = db.string().starts_with("postgres");
    // A PostgreSQL URI names no local file, so the existence check applies to SQLite paths alone.
    if (!uri && !fs::exists(db)) createDatabase(db);
    runOptions options;
    options.args = {"token", "create", login, "--db", db.string()};
    const runResult r = runQuibd(options);
    // The output must hold at least one character and the final newline, which is cut off below.
    if (r.exitCode != 0 || r.out.size() < 2 || !r.out.ends_with('\n'))
        throw std::runtime_error("token create failed: " + r.err);
    return r.out.substr(0, r.out.size() - 1);
}

certificatePair makeCertificate(const fs::path& dir) {
    certificatePair pair{dir / "cert.pem", dir / "key.pem"};
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        pair.key.string() + " -out " + pair.cert.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    return pair;
}

} // namespace quibtest
