#pragma once
// The block at the head of every exported note, written and read here alone
// so that export and import agree on it to the byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::archive {

struct frontMatter {
    std::string id;
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
    std::size_t length = 0; // of the block, its closing line included
};

// 32 lower-case hex digits.
bool isNoteID(std::string_view text);

// "---\nid: …\ncreated: …\nupdated: …\n---\n", times in RFC 3339 UTC.
std::string frontMatterText(std::string_view id, std::int64_t createdMicros,
                            std::int64_t updatedMicros);

// The longest block read as ours: what we write takes about 120 bytes; a
// longer one is the file's text. What a note file's text takes at least,
// from its size alone, follows from it.
inline constexpr std::size_t frontMatterMostBytes = 256;

// Our block at the very start of `content`: exactly those three lines in that
// order with well-formed values. Anything else (another tool's front matter
// included) is no block of ours.
std::optional<frontMatter> parseFrontMatter(std::string_view content);

} // namespace quib::quibd::archive
