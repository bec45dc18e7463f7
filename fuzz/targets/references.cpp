// Resolving a note reference against a list: the first NUL-separated word is
// the reference, the others are the IDs.

#include "quib/refs.hpp"
#include "words.hpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = nulSeparatedWords(data, size);
    const std::string reference = words.front();
    std::vector<quib::note> notes;
    for (std::size_t i = 1; i < words.size(); ++i)
        notes.push_back(quib::note{words[i], "", {}, {}, {}});
    auto id = quib::resolveID(notes, reference);
    if (id) {
        // Only an ID of the list that is, or begins with, the reference.
        if (!id->starts_with(reference)) __builtin_trap();
        bool listed = false;
        for (const quib::note& n : notes)
            listed = listed || n.ID == *id;
        if (!listed) __builtin_trap();
    }
    return 0;
}
