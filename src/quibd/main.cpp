// quibd's entry: the process set up, the command line parsed and run.

#include "common/error.hpp"
#include "common/io.hpp"
#include "quibd/cli/args.hpp"
#include "quibd/cli/help.hpp"
#include "quibd/serve.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sodium.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <vector>

namespace quib::quibd {
namespace {

status run(const cli::commandLine& command) {
    if (sodium_init() < 0) return fail("cannot initialise libsodium");
    if (command.run) return command.run();
    writeTo(stdout, command.text);
    return {};
}

} // namespace
} // namespace quib::quibd

int main(int argc, char** argv) {
    // A client or reader that went away must not end the service.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Memory holds passwords, tokens and notes in passing: no core dump or
    // debugger of another user may read it.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Everything quibd creates (the database, its journal) is its user's alone.
    ::umask(077);
    // Without TZ, the C library looks at /etc/localtime again on every
    // conversion of a local time, as libarchive makes for each zip entry's
    // date (measured: four stat calls a note, a tenth of an import's time).
    // Named once, the zone is read once; quibd shows every time in UTC.
    (void)::setenv("TZ", ":/etc/localtime", 0);
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        // No command at all: what there is to run, as a usage error.
        if (args.empty()) {
            quib::writeTo(stderr, quib::quibd::cli::mainHelp());
            return 2;
        }
        const auto command = quib::quibd::cli::parseCommandLine(args, quib::quibd::serve);
        if (!command) {
            quib::writeLine(stderr, "quibd: " + command.error().text);
            return 2;
        }
        const auto outcome = quib::quibd::run(*command);
        (void)std::fflush(stdout);
        if (!outcome) {
            quib::writeLine(stderr, "quibd: " + outcome.error().text);
            return 1;
        }
        return 0;
    } catch (...) { // only running out of memory throws
        (void)std::fputs("quibd: out of memory\n", stderr);
        return 1;
    }
}
