#pragma once
// A note's Markdown as HTML, through cmark in its safe mode: raw HTML is
// dropped and links with schemes that could run or embed something
// (javascript:, vbscript:, file:, data:) lose their target. Images become
// links to where they point, so a note loads nothing on its own.

#include <string>
#include <string_view>

namespace quib::quibd {

std::string markdownHTML(std::string_view text);

} // namespace quib::quibd
