#pragma once
// What text may be a note, whichever way it comes in: quib's API, the
// editor page, an imported archive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::service {

enum class noteFault : std::uint8_t {
    notText, // not valid UTF-8
    blank,   // nothing but white space
};

// Why the text cannot be a note, or nothing when it can.
std::optional<noteFault> noteFaultOf(std::string_view text);

// A note's text as a browser's form sends it: browsers end lines with
// CR LF, kept as LF, and the line ends a text area adds at its end dropped.
std::string fromFormLineEnds(std::string_view given);

} // namespace quib::quibd::service
