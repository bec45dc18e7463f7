#pragma once
// A note's GitHub-flavoured Markdown as HTML, through cmark-gfm with tables,
// task lists (their boxes do nothing), strikethrough, autolinks and
// footnotes. Nothing in it is live: raw HTML is shown as the text it is,
// links with schemes that could run or embed something (javascript:,
// vbscript:, file:, data:) lose their target, and images become links to
// where they point, so a note loads nothing on its own.

#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::pages {

// Nothing for a note that could take long to render, or whose page would
// grow far past it: a very large note, brackets by the thousand (cmark's
// work on them grows with their square), quotes nested past reading, tables
// of many cells, or HTML more than a few times the note's size. Such a note
// is shown as written instead.
std::optional<std::string> markdownHTML(std::string_view text);

} // namespace quib::quibd::pages
