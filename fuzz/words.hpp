#pragma once
// Several targets read their input as a list of words: the bytes between NULs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> nulSeparatedWords(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    return words;
}
