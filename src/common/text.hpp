#pragma once
// Byte-string helpers shared by every module. Texts are UTF-8 as a rule but any
// bytes pass through; lengths and cuts are in bytes.

#include <string>
#include <string_view>
#include <vector>

namespace quib {

// One decoded UTF-8 sequence. An invalid byte decodes as U+FFFD of length 1.
struct rune {
    char32_t value;
    std::size_t length;
    bool valid;
};
rune decodeRune(std::string_view text, std::size_t at);

bool isUnicodeSpace(char32_t c);

// Whether every byte belongs to a well-formed UTF-8 sequence (surrogates excluded).
bool validUTF8(std::string_view text);

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view text);

// Whether a text holds nothing to read: only white space and NUL bytes.
bool blankText(std::string_view text);

// Fields separated by runs of Unicode white space; no empty fields.
std::vector<std::string> splitFields(std::string_view text);

// Every LF at the end removed, nothing else.
std::string_view stripTrailingNewlines(std::string_view text);

// The first 8 bytes of an ID, or all of a shorter one.
std::string_view shortID(std::string_view id);

// Every byte for which `keep` is false written as %XX (upper-case hex).
std::string percentEncode(std::string_view text, bool (*keep)(unsigned char));

// The text with the characters that could steer a terminal written out
// visibly: C0 controls other than tab and DEL as \xHH, C1 controls (UTF-8
// C2 80..C2 9F) as \u00HH, in lower-case hex. Everything else is unchanged.
std::string escapeControls(std::string_view text);

// The text in double quotes, with backslash escapes for '"', '\\', invalid
// bytes and characters that do not print.
std::string quote(std::string_view text);

// A one-line summary of a note body: its first non-blank line with leading
// "#-*> " removed, cut at 100 bytes ("…"); a trailing " …" marks more lines.
std::string preview(std::string_view body);

// The same summary for a web page, which must stay well-formed UTF-8: cut at
// the last whole character within the 100 bytes, and without the bytes of a
// sequence that was already cut short.
std::string pagePreview(std::string_view body);

// A page title's words: the page's preview without the mark for more lines.
std::string titleLine(std::string_view body);

} // namespace quib
