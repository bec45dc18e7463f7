#pragma once
// A real quibd for end-to-end tests: `quibd serve` started on a free loopback
// port with a database of the test's, stopped by its process ID at the end.

#include "run_quib.hpp"

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quibtest {

struct quibdOptions {
    std::filesystem::path db;           // the database file; none: quibd's default
    std::vector<std::string> extraArgs; // after "serve --listen 127.0.0.1:0 --db DB"
    std::string listen = "127.0.0.1:0";
    std::map<std::string, std::string> env; // added to a minimal environment
    // The quibd to run: none for the one built with the tests.
    std::filesystem::path binary{};
    // Started as this user and group (only a test run as root can), so that
    // file permissions and process protections apply to it: 0 for the test's own.
    uid_t user = 0;
    gid_t group = 0;
};

// The user a test can run quibd as for file permissions to apply: nobody
// when the test runs as root (root ignores them), else the test's own.
struct unprivilegedUser {
    uid_t user = 0;
    gid_t group = 0;
    bool needed = false; // the test runs as root: quibd must be started as `user`
};
unprivilegedUser unprivileged();

class quibdProcess {
  public:
    // Starts quibd and waits for its "quibd: serving URL" line; throws when it
    // does not come.
    explicit quibdProcess(quibdOptions options);
    ~quibdProcess(); // SIGTERM, then SIGKILL if it has not ended in 15 seconds
    quibdProcess(const quibdProcess&) = delete;
    quibdProcess& operator=(const quibdProcess&) = delete;

    const std::string& url() const { return url_; } // the base URL it printed
    std::string hostPort() const;                   // "127.0.0.1:PORT"
    std::string origin() const;                     // "http://127.0.0.1:PORT"
    pid_t pid() const { return pid_; }

    // Sends the signal and waits for the end: the exit status, or 128 + the
    // signal that ended it; -1 if it did not end within the timeout.
    int stop(int signal = SIGTERM, int timeoutSeconds = 15);
    // What it has written to standard error and to standard output so far.
    std::string log() const;
    std::string stdoutText() const;

  private:
    pid_t pid_ = -1;
    std::string url_;
    std::filesystem::path logFile_, outFile_;
};

// Runs quibd to completion (token commands, help, usage errors).
runResult runQuibd(const runOptions& options);

// Makes a new database at `db` as only `quibd serve` does: served once, then
// stopped.
void createDatabase(const std::filesystem::path& db);

// The token printed by `quibd token create LOGIN --db DB`, the database made
// first when there is none; throws on failure.
std::string createToken(const std::filesystem::path& db, const std::string& login);

// A self-signed certificate for 127.0.0.1 and localhost made with openssl, in `dir`.
struct certificatePair {
    std::filesystem::path cert, key;
};
certificatePair makeCertificate(const std::filesystem::path& dir);

} // namespace quibtest
