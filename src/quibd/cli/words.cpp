/*
 * Splits a command's words into positional words and option values, and words the errors that
 * commands share. walk() writes each value through the pointers in the caller's option table, so
 * those variables must outlive the call, and some may already be set when it fails. Values stay
 * text; numeric ones go through parseWholeNumber() afterwards.
 */
#include "quibd/cli/words.hpp"

#include "quibd/auth/credentials.hpp"

#include <algorithm>
#include <charconv>

namespace quib::quibd::cli {

bool helpWord(std::string_view word) {
    return word == "--help" || word == "-h" || word == "help";
}

result<std::vector<std::string>> walk(std::span<const std::string> words,
                                      std::span<const option> options, bool& help) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // The "--" itself is dropped; as the last word it adds nothing.
        if (word == "--") {
            positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1,
                              words.end());
            break;
        }
        if (word == "--help" || word == "-h") {
            help = true;
            continue;
        }
        // A lone "-" is positional, so a command can take it to mean standard input.
        if (!word.starts_with('-') || word == "-") {
            positional.emplace_back(word);
            continue;
        }
        // Splits at the first "=": "--db=a=b" gives the name "--db" and the value "a=b".
        const std::string_view name = word.substr(0, word.find('='));
        const auto found = std::ranges::find(options, name, &option::name);
        if (found == options.end()) return fail("unknown option " + std::string(name));
        if (found->flag != nullptr) {
            if (name.size() < word.size()) return fail(std::string(name) + " takes no value");
            *found->flag = true;
        } else {
            // The next word is taken whatever it looks like: "--db --yes" sets db to "--yes".
            std::string given;
            if (name.size() < word.size())
                given = word.substr(name.size() + 1);
            else if (i + 1 < words.size())
                given = words[++i];
            else
                return fail(std::string(name) + " needs a value");
            // "--max-connections=" would otherwise read as never given.
            if (given.empty()) return fail(std::string(name) + " needs a value, not an empty one");
            // Without a list, a repeated option keeps its last value.
            if (found->values != nullptr)
                found->values->push_back(std::move(given));
            else
                *found->value = std::move(given);
        }
    }
    return positional;
}

status parseWholeNumber(std::string_view option, std::string_view text, std::int64_t low,
                        std::int64_t high, std::int64_t& out) {
    // Empty means not given, so `out` keeps the caller's default.
    if (text.empty()) return {};
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "10x".
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return fail(std::string(option) + " takes a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    out = value;
    return {};
}

status checkLogin(std::string_view login) {
    if (!auth::validLogin(login))
        return fail("invalid login: use 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with -");
    return {};
}

std::unexpected<error> usageError(std::span<const std::string_view> lines, std::string_view start) {
    // The space after `start` makes it match whole words only; with no match, the first line is
    // used, so `lines` must not be empty.
    const auto line = std::ranges::find_if(lines, [start](std::string_view text) {
        return text.starts_with(start) && text.substr(start.size()).starts_with(' ');
    });
    return fail("usage: " + std::string(line == lines.end() ? lines.front() : *line));
}

} // namespace quib::quibd::cli
