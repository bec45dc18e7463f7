#pragma once
// quibd serve's command line: its options, read by the settings table
// (settings/serve_options.hpp), and its help. What runs them is the server,
// above cli/ (serve.hpp).

#include "common/error.hpp"
#include "quibd/cli/command_row.hpp"
#include "quibd/cli/serve_settings.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/http/listen_address.hpp"
#include "quibd/settings/serve_options.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::cli {

// Each number option's value, by its setting; the other rows' are unused.
using settingNumbers = std::array<std::int64_t, settings::settingCount>;

constexpr settingNumbers defaultNumbers() {
    settingNumbers numbers{};
    for (const settings::settingRow& row : settings::serveSettings)
        numbers[static_cast<std::size_t>(row.key)] = row.defaultNumber;
    return numbers;
}

// What `serve` was given, every option not given at its default
// (serve_options.hpp); the texts as their parsers read them.
struct serveOptions {
    http::listenAddress listen;
    std::string db; // "" for the default place
    std::string basePath{settings::rowOf(settings::setting::basePath).defaultText};
    std::string tlsCertFile;
    std::string tlsKeyFile;
    std::string publicURL; // "" when not given: the address it listens on
    std::vector<http::addressRange> trustedProxies;
    settingNumbers numbers = defaultNumbers();

    std::int64_t number(settings::setting key) const {
        return numbers[static_cast<std::size_t>(key)];
    }
};

inline constexpr std::string_view serveUsage[] = {
    "quibd serve [--listen HOST:PORT] [--db PATH] [--base-path PATH] [--list-limit N]",
    "            [--tls-cert FILE --tls-key FILE] [--public-url URL]",
    "            [--trusted-proxy CIDR]...",
};

// serve and each of its options, from its table.
std::string_view serveHelp();

// The words after "serve".
result<parsedWords<serveOptions>> parseServe(std::span<const std::string> words);

} // namespace quib::quibd::cli
