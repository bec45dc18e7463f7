// quib's global option walk, from any words (separated by NUL bytes).

#include "options.hpp"

#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> words(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = words(data, size);
    auto parsed = quib::parseOptions(args, "https://velk.example/quib/", "");
    if (parsed && !parsed->help) {
        if (parsed->baseURL.ends_with('/')) __builtin_trap();
        if (parsed->positional.size() > args.size()) __builtin_trap();
    }
    return 0;
}
