#pragma once
// What a row of quibd's command table holds (command_table.hpp), and how a
// command's parsed words become the work to run. Each command's parse
// function gives its help text or one of its options structs; the row binds
// those options to the function that runs them.

#include "common/error.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace quib::quibd::cli {

struct serveOptions;

// A text asked for (a help text, the version), to print on standard output.
struct printRequest {
    std::string text;
};

// What a command's words are read into: the text asked for, or its options.
template <class... Options>
using parsedWords = std::variant<printRequest, Options...>;

template <class Options>
using runnerOf = status (*)(const Options&);

// What serve's options are run by: the server, which is above cli/ and so is
// handed in by the top.
using serveRunner = runnerOf<serveOptions>;

// What a command line comes to: the text to print, or, when `run` is set,
// the work the words name.
struct commandLine {
    std::string text;
    std::function<status()> run;
};

struct commandRow {
    std::string_view name;                   // its first word
    std::span<const std::string_view> usage; // its lines in `quibd --help`, unindented
    std::string_view (*help)();              // what `quibd NAME --help` prints
    // Its words (after the name) read into the text to print or the work to run.
    result<commandLine> (*read)(std::span<const std::string> words, serveRunner serve);
};

// Parsed words as a commandLine: the text, or the options bound to the one
// of `runs` that takes them (one for each options struct, in their order).
template <class... Options>
result<commandLine> bound(result<parsedWords<Options...>> parsed, runnerOf<Options>... runs) {
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const std::tuple<runnerOf<Options>...> runners{runs...};
    return std::visit(
        [&runners]<class given>(given& options) -> commandLine {
            if constexpr (std::is_same_v<given, printRequest>) {
                return {std::move(options.text), {}};
            } else {
                return {{}, [run = std::get<runnerOf<given>>(runners), kept = std::move(options)] {
                            return run(kept);
                        }};
            }
        },
        *parsed);
}

// A row's reading for a command below the top: `parse`, then `runs`.
template <auto parse, auto... runs>
result<commandLine> readAndRun(std::span<const std::string> words, serveRunner /*serve*/) {
    return bound(parse(words), runs...);
}

} // namespace quib::quibd::cli
