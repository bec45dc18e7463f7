// quibd's command line (NUL-separated words), listen addresses and base paths.

#include "quibd/cli/args.hpp"
#include "words.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Words are only parsed here, never run.
quib::status neverServes(const quib::quibd::cli::serveOptions& /*options*/) {
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = nulSeparatedWords(data, size);
    (void)quib::quibd::cli::parseCommandLine(words, neverServes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto listen = quib::quibd::cli::parseListen(text)) {
        if (listen->host.empty() || std::stoul(listen->port) > 65535) __builtin_trap();
    }
    if (auto path = quib::quibd::cli::parseBasePath(text)) {
        // Only plain segments: nothing that could climb out or need escaping.
        if (path->ends_with('/') || path->find("//") != std::string::npos ||
            path->find("/../") != std::string::npos || path->find('%') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
