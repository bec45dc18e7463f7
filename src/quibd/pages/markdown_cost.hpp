#pragma once
// Whether cmark-gfm renders a note quickly: its work on some notes grows
// with the square of what is in them, so such notes are found before they
// are parsed, by a walk over the text that is linear whatever it holds.

#include <string_view>

namespace quib::quibd::pages {

// False for a very large note, brackets by the thousand, quotes nested past
// reading, tables of many cells or of rows of very many, and words that
// autolinks would scan over again and again.
bool quickToRender(std::string_view text);

} // namespace quib::quibd::pages
