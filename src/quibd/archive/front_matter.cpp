/*
 * Writes the header block of a note and reads it back under the same strict layout.
 * frontMatterText() joins fence, three keyed lines and fence; parseFrontMatter() walks the same
 * sequence with one offset that field() moves from line to line, so the keys must be asked for in
 * written order. The values are checked by isNoteID() and micros(), and a single failure makes the
 * whole block count as absent.
 */
#include "quibd/archive/front_matter.hpp"

#include "common/timestamp.hpp"

namespace quib::quibd::archive {

namespace {

constexpr std::string_view fence = "---\n";

// The value of the line `key` at `at`, advancing past its newline.
std::optional<std::string_view> field(std::string_view content, std::size_t& at,
                                      std::string_view key) {
    if (!content.substr(at).starts_with(key)) return std::nullopt;
    const std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    // For "id: " at offset 4 with a 32-character ID, `end` is 40, the value is bytes 8 to 39, and
    // `at` moves to 41. On failure `at` stays put.
    const std::string_view value = content.substr(at + key.size(), end - at - key.size());
    at = end + 1;
    return value;
}

std::optional<std::int64_t> micros(std::string_view text) {
    const auto time = parseRFC3339(text);
    if (!time) return std::nullopt;
    // parseRFC3339 keeps to years 0000-9999, well inside int64 microseconds.
    return time->unixSeconds * 1'000'000 + time->nanos / 1000;
}

} // namespace

bool isNoteID(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string frontMatterText(std::string_view id, std::int64_t createdMicros,
                            std::int64_t updatedMicros) {
    std::string text(fence);
    text += "id: ";
    text += id;
    text += "\ncreated: ";
    text += formatTimestamp(createdMicros);
    text += "\nupdated: ";
    text += formatTimestamp(updatedMicros);
    text += '\n';
    text += fence;
    return text;
}

std::optional<frontMatter> parseFrontMatter(std::string_view content) {
    if (!content.starts_with(fence)) return std::nullopt;
    std::size_t at = fence.size();
    const auto id = field(content, at, "id: ");
    if (!id || !isNoteID(*id)) return std::nullopt;
    const auto created = field(content, at, "created: ");
    if (!created) return std::nullopt;
    const auto updated = field(content, at, "updated: ");
    // The closing fence must follow the third line directly, so an extra key there rejects the
    // block.
    if (!updated || !content.substr(at).starts_with(fence)) return std::nullopt;
    const auto createdMicros = micros(*created);
    const auto updatedMicros = micros(*updated);
    if (!createdMicros || !updatedMicros) return std::nullopt;
    if (at + fence.size() > frontMatterMostBytes) return std::nullopt;
    return frontMatter{std::string(*id), *createdMicros, *updatedMicros, at + fence.size()};
}

} // namespace quib::quibd::archive
