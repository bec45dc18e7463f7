#pragma once
// Runs the built quib binary as a child process with a controlled environment
// and standard input, and collects what it printed.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quibtest {

enum class stdinKind {
    devnull, // /dev/null: a character device, so not "piped"
    pipe,    // a pipe carrying `input`, then closed
    file,    // a regular file holding `input`
    tty,     // the slave side of a pseudo-terminal; `input` is typed into it
};

struct runOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // the whole environment of the child
    stdinKind stdinMode = stdinKind::devnull;
    std::string input;
    // With stdinKind::tty: wait until standard error holds this text before
    // typing `input` (so the program has set the terminal up first).
    std::string typeAfter;
    // Standard output on the slave side of a pseudo-terminal as well (the
    // same one as stdin in tty mode); what it shows lands in `terminal`.
    bool stdoutTerminal = false;
    // Standard error on that pseudo-terminal too.
    bool stderrTerminal = false;
    std::filesystem::path workingDirectory;
    std::chrono::seconds timeout{60};
};

struct runResult {
    std::string out;
    std::string err;
    std::string terminal;      // what the pseudo-terminal displayed (tty mode, stdoutTerminal)
    bool terminalEcho = false; // tty mode: the terminal echoed input when the program ended
    int exitCode = -1;         // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
};

runResult runProgram(const std::string& program, const runOptions& options);
runResult runQuib(const runOptions& options);

// A scratch directory with home/, tmp/ and bin/, removed afterwards, and an
// environment that points at them: HOME, TMPDIR, PATH (bin first), TZ=UTC.
struct sandbox {
    sandbox();
    ~sandbox();
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;

    std::filesystem::path root, home, tmp, bin;
    std::map<std::string, std::string> env;

    // Writes an executable shell script into bin/.
    std::filesystem::path script(const std::string& name, const std::string& body) const;
    // Files left in tmp/.
    std::vector<std::filesystem::path> tmpFiles() const;
    // The drafts quib kept in the home's default drafts directory.
    std::vector<std::filesystem::path> drafts() const;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

} // namespace quibtest
