// quib's global option walk, from any words (separated by NUL bytes).

#include "quib/options.hpp"

#include "words.hpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = nulSeparatedWords(data, size);
    auto parsed = quib::parseOptions(args, "https://velk.example/quib/", "");
    if (parsed && !parsed->help) {
        if (parsed->baseURL.ends_with('/')) __builtin_trap();
        if (parsed->positional.size() > args.size()) __builtin_trap();
    }
    return 0;
}
