// quibd's reading of a note from a request body.

#include "common/text.hpp"
#include "quibd/api/notes_api.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto text = quib::quibd::api::noteText(body)) {
        // What is stored is text, and not only white space.
        if (!quib::validUTF8(*text) || quib::trim(*text).empty()) __builtin_trap();
    }
    return 0;
}
