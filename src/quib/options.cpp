/*
 * Consumes leading options, each overriding the value passed in, and leaves everything from the
 * first other word on, dashes included, to the command.
 */
#include "quib/options.hpp"

namespace quib {

result<settings> parseOptions(std::span<const std::string> args, std::string baseURL,
                              std::string token) {
    settings out;
    std::size_t at = 0;
    for (; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (word == "--url" || word == "--token") {
            // The next word is taken as the value even if it looks like an option; the last repeat
            // wins.
            if (at + 1 == args.size()) return fail(word + " needs a value");
            (word == "--url" ? baseURL : token) = args[++at];
        } else if (word == "-h" || word == "--help" || word == "help") {
            out.help = true;
            return out;
        } else {
            break;
        }
    }
    out.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    // Trims a passed-in default too: "host//" becomes "host".
    while (!baseURL.empty() && baseURL.back() == '/')
        baseURL.pop_back();
    out.baseURL = std::move(baseURL);
    out.token = std::move(token);
    return out;
}

} // namespace quib
