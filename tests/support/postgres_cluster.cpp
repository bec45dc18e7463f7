/*
 * Drives PostgreSQL clusters through a shell script, which is told which cluster is meant by the
 * path of a state file. Free-standing databases go on the cluster named in the environment, while
 * a postgresCluster makes its own state file, starts a server with it and stops that server when
 * destroyed. Failures of the script surface as exceptions, except in the destructor.
 */
#include "postgres_cluster.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace quibtest {

namespace {

// Runs the cluster script; its standard output, or a throw on failure.
std::string script(const std::string& arguments) {
    const std::string command = std::string("bash ") + QUIB_PG_SCRIPT + " " + arguments;
    // The deleter closes the pipe if appending to the output throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, got);
    // release() takes the pipe from the deleter, so it is closed once and the script's exit status
    // can be checked here.
    if (::pclose(pipe.release()) != 0) throw std::runtime_error("failed: " + command);
    // The script's final newline would otherwise become part of the URI that callers receive.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string uniqueName() {
    static std::atomic<int> counter{0};
    // The process ID keeps test processes running side by side apart, and the counter separates
    // databases within one: t4711_0, then t4711_1.
    return "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

} // namespace

std::string freshPostgresDatabase() {
    const char* state = std::getenv("QUIB_TEST_POSTGRES");
    if (state == nullptr || *state == '\0')
        throw std::runtime_error("QUIB_TEST_POSTGRES is not set: run the tests through ctest, "
                                 "which starts a PostgreSQL cluster for them");
    const std::string name = uniqueName();
    script(std::string("createdb ") + state + " " + name);
    return script(std::string("uri ") + state + " " + name);
}

postgresCluster::postgresCluster() {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quib-pg-state-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    state_ = pattern;
    script("start " + state_.string() + " fast");
}

postgresCluster::~postgresCluster() {
    try {
        script("stop " + state_.string());
    } catch (...) { // nothing may leave a destructor
    }
    // The file goes last, because the stop command is still given its path.
    std::remove(state_.c_str());
}

std::string postgresCluster::createDatabase(const std::string& name) {
    script("createdb " + state_.string() + " " + name);
    return script("uri " + state_.string() + " " + name);
}

void postgresCluster::pause() {
    script("pause " + state_.string());
}

void postgresCluster::resume() {
    script("resume " + state_.string());
}

} // namespace quibtest
