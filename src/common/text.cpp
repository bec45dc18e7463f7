/*
 * Handles text as UTF-8 that may be broken: checking, trimming, splitting, escaping and
 * summarising it. Most of it walks the text with decodeRune, which reports a bad byte as an
 * invalid rune of length 1, so a loop can move on by the length in either case. Each function
 * decides for itself what an invalid byte means: trim stops at it, splitFields keeps it and quote
 * escapes it. The functions that return a string_view point into their argument, which must
 * outlive the result.
 */
#include "common/text.hpp"

#include <array>

namespace quib {

// `at` must lie inside the text. For the bytes C3 A9 the lead gives 3, and the next byte adds its
// six low bits: 3 * 64 + 0x29 = 0xE9, "é".
rune decodeRune(std::string_view text, std::size_t at) {
    constexpr rune invalid{U'\uFFFD', 1, false};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length;
    char32_t value;
    char32_t minimum;
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms, and
    // leads above 0xF4 would pass U+10FFFF; all of them fall through to invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    if (at + length > text.size()) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return invalid;
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are not
    // characters in UTF-8 either.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, length, true};
}

bool validUTF8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const rune r = decodeRune(text, at);
        if (!r.valid) return false;
        at += r.length;
    }
    return true;
}

bool isUnicodeSpace(char32_t c) {
    switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
        return true;
    default:
        // U+200B, the zero width space, lies just outside the range and is not white space in
        // Unicode.
        return c >= U'\u2000' && c <= U'\u200A';
    }
}

namespace {

// Length of the white space character that ends just before `end`, or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    // A UTF-8 sequence is at most 4 bytes; try each possible start.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        // The lengths must agree, or a shorter character followed by stray bytes would be taken
        // for the last one. For U+3000, bytes E3 80 80, the starts 1 and 2 bytes back are invalid
        // and the one 3 back matches.
        const rune r = decodeRune(text, end - length);
        if (r.valid && r.length == length) return isUnicodeSpace(r.value) ? length : 0;
    }
    return 0;
}

} // namespace

// NUL counts as blank here, though trim keeps it. Empty text is blank; text with an invalid byte
// is not.
bool blankText(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const rune r = decodeRune(text, at);
        if (!r.valid || (r.value != 0 && !isUnicodeSpace(r.value))) return false;
        at += r.length;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const rune r = decodeRune(text, begin);
        if (!r.valid || !isUnicodeSpace(r.value)) break;
        begin += r.length;
    }
    std::size_t end = text.size();
    // Text that is all white space was used up by the first loop, so this one does not run and the
    // result is empty.
    while (end > begin) {
        const std::size_t length = spaceBefore(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> fields;
    std::string current;
    bool inField = false;
    for (std::size_t at = 0; at < text.size();) {
        const rune r = decodeRune(text, at);
        if (r.valid && isUnicodeSpace(r.value)) {
            if (inField) fields.push_back(std::move(current));
            // A moved-from string has no promised content, so it is emptied before the next field.
            current.clear();
            inField = false;
        } else {
            current.append(text.substr(at, r.length));
            inField = true;
        }
        at += r.length;
    }
    // The last field has no white space after it to end it.
    if (inField) fields.push_back(std::move(current));
    return fields;
}

std::string_view stripTrailingNewlines(std::string_view text) {
    // Only '\n' goes; a '\r' before it stays and ends the stripping.
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

std::string_view shortID(std::string_view id) {
    // An ID of fewer than 8 bytes comes back whole, as substr stops at the end.
    return id.substr(0, 8);
}

namespace {

// Characters shown escaped: controls, separators other than the plain space,
// and invisible format characters that could disguise a reference.
bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c != U' ' && isUnicodeSpace(c)) return false;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0xAD)
        return false;
    return true;
}

void appendHex(std::string& out, char32_t value, int digits) {
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    // Highest digit first and padded with zeros to the width: 0xE9 with 4 digits gives 00e9.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

} // namespace

std::string percentEncode(std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // `keep` judges single bytes, so a character it refuses is encoded byte by byte: "é"
        // becomes %C3%A9.
        if (keep(byte)) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string escapeControls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    auto appendHex = [&](std::string& out, unsigned char byte) {
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Tabs pass through, but a newline is escaped, as \x0a.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += "\\x";
            appendHex(out, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            appendHex(out, next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const rune r = decodeRune(text, at);
        if (!r.valid) {
            out += "\\x";
            // Shows the raw byte, since r.value holds only the replacement character.
            appendHex(out, static_cast<unsigned char>(text[at]), 2);
        } else if (r.value == U'"' || r.value == U'\\') {
            out += '\\';
            out += static_cast<char>(r.value);
        } else if (printable(r.value)) {
            out.append(text.substr(at, r.length));
        } else if (r.value >= U'\a' && r.value <= U'\r') {
            out += '\\';
            out += "abtnvfr"[r.value - U'\a']; // the C escapes, \a to \r in code order
        } else if (r.value < 0x80) {
            out += "\\x";
            appendHex(out, r.value, 2);
        } else if (r.value < 0x10000) {
            out += "\\u";
            appendHex(out, r.value, 4);
        } else {
            out += "\\U";
            appendHex(out, r.value, 8);
        }
        at += r.length;
    }
    out += '"';
    return out;
}

namespace {

// Counted in bytes, not characters.
constexpr std::size_t previewLimit = 100;
constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view markers = "#-*> ";

// The longest start of `text` of at most `limit` bytes made of whole
// characters: no sequence is cut, and one cut short before (a body read only
// in part) ends it.
std::string_view wholeCharacters(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const rune r = decodeRune(text, at);
        // With 99 bytes taken, a two-byte character would reach 101, so the result ends at 99.
        if (!r.valid || at + r.length > limit) break;
        at += r.length;
        end = at;
    }
    return text.substr(0, end);
}

struct summaryForm {
    bool wholeCharacters;
    bool markMoreLines;
};

// Describes a body by its first line that is not blank, without the leading markers.
std::string summary(std::string_view body, summaryForm form) {
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line =
            trim(body.substr(start, end == std::string_view::npos ? end : end - start));
        if (!line.empty()) {
            // Strips any mix of markers: "## - Title" becomes "Title". A line of nothing but
            // markers yields an empty text; later lines are not tried.
            const std::size_t kept = line.find_first_not_of(markers);
            const std::string_view text =
                kept == std::string_view::npos ? std::string_view() : line.substr(kept);
            const std::string_view shown = form.wholeCharacters
                                               ? wholeCharacters(text, previewLimit)
                                               : text.substr(0, previewLimit);
            std::string out(shown);
            // Compares the text before the cut, so the ellipsis appears only when the limit was
            // passed.
            if (text.size() > previewLimit) out += ellipsis;
            // Trimmed first, so blank lines around the text do not count as more: "a\n" gives "a",
            // while "a\nb" gives "a …".
            if (form.markMoreLines && trim(body).find('\n') != std::string_view::npos) {
                out += ' ';
                out += ellipsis;
            }
            return out;
        }
        if (end == std::string_view::npos) return "(empty)";
        start = end + 1;
    }
}

} // namespace

std::string preview(std::string_view body) {
    // May cut inside a character at the limit, which pagePreview avoids.
    return summary(body, {.wholeCharacters = false, .markMoreLines = true});
}

std::string pagePreview(std::string_view body) {
    return summary(body, {.wholeCharacters = true, .markMoreLines = true});
}

std::string titleLine(std::string_view body) {
    return summary(body, {.wholeCharacters = true, .markMoreLines = false});
}

} // namespace quib
