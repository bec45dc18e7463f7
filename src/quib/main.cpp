// Process entry: settles the service address and token, picks one command and
// reports its outcome.

#include "common/error.hpp"
#include "common/io.hpp"
#include "common/text.hpp"
#include "quib/account.hpp"
#include "quib/capture.hpp"
#include "quib/client.hpp"
#include "quib/editor.hpp"
#include "quib/list.hpp"
#include "quib/options.hpp"
#include "quib/refs.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quib {
namespace {

constexpr std::string_view defaultBaseURL = QUIB_DEFAULT_URL;

std::string_view withoutScheme(std::string_view url) {
    const auto at = url.find("://");
    return at == std::string_view::npos ? url : url.substr(at + 3);
}

void usage() {
    writeTo(stdout,
            "quib — terminal companion for " + std::string(withoutScheme(defaultBaseURL)) +
                "\n"
                "\n"
                "  quib                 compose a note in $EDITOR\n"
                "  quib \"a thought…\"    capture a one-liner   (also: echo … | quib)\n"
                "  quib ls [-n N]       list recent notes\n"
                "  quib edit <id>       re-open a note in $EDITOR\n"
                "  quib rm <id>         delete a note\n"
                "  quib login / logout / status\n"
                "\n"
                "  --url URL     Quib base URL (default $QUIB_URL or " +
                std::string(defaultBaseURL) +
                ")\n"
                "  --token TOK   bearer token (default $QUIB_TOKEN or ~/.config/quib/token)\n");
}

// The variable's value trimmed, or the fallback when that is empty.
std::string envOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    const std::string_view trimmed = trim(value != nullptr ? value : "");
    return trimmed.empty() ? std::move(fallback) : std::string(trimmed);
}

// A pipe or a file on standard input; a terminal or other device is not.
bool stdinPiped() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return false;
    return !S_ISCHR(info.st_mode);
}

status run(std::span<const std::string> args) {
    const char* envToken = std::getenv("QUIB_TOKEN");
    auto parsed =
        parseOptions(args, envOr("QUIB_URL", envOr("VELK_URL", std::string(defaultBaseURL))),
                     envToken != nullptr ? envToken : "");
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->help) {
        usage();
        return {};
    }
    if (parsed->token.empty()) parsed->token = loadToken();

    client c{parsed->baseURL, parsed->token, {}};
    const std::vector<std::string>& words = parsed->positional;
    if (words.empty()) return stdinPiped() ? cmdNote(c, words) : cmdCompose(c);

    const std::string& command = words.front();
    const std::span<const std::string> rest = std::span(words).subspan(1);
    if (command == "login") return cmdLogin(c);
    if (command == "logout") return cmdLogout();
    if (command == "status" || command == "whoami") return cmdStatus(c);
    if (command == "ls" || command == "list") return cmdList(c, rest);
    if (command == "rm" || command == "del" || command == "delete") return cmdRm(c, rest);
    if (command == "edit" || command == "e") return cmdEdit(c, rest);
    if (command == "note" || command == "n") return cmdNote(c, rest);
    if (command == "auth") {
        const std::string_view sub = rest.empty() ? "" : std::string_view(rest.front());
        if (sub == "login") return cmdLogin(c);
        if (sub == "logout") return cmdLogout();
        return cmdStatus(c);
    }
    return cmdNote(c, words);
}

} // namespace
} // namespace quib

int main(int argc, char** argv) {
    // A reader that went away must not kill the process mid-command; such
    // write failures are ignored like any other.
    (void)std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto outcome = quib::run(args);
        (void)std::fflush(stdout);
        if (!outcome) {
            // Errors can carry the service's words: on a terminal they are escaped too.
            quib::writeLine(stderr, "quib: " + quib::terminalSafe(stderr, outcome.error().text));
            return 1;
        }
        return 0;
    } catch (...) { // only running out of memory throws
        (void)std::fputs("quib: out of memory\n", stderr);
        return 1;
    }
}
