/*
 * Escapes text for JSON in a single pass, copying unchanged stretches whole and breaking off only
 * where a byte needs an escape or a replacement.
 */
#include "common/json.hpp"

#include "common/text.hpp"

namespace quib {

void appendJSONString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain = 0; // start of the run of bytes copied unchanged
    // Appends the pending run up to `end`. It must come before any escape is written, or the
    // output would be out of order.
    auto flush = [&](std::size_t end) { out.append(text.substr(plain, end - plain)); };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++at; // the common case: printable ASCII
            continue;
        }
        if (byte >= 0x80) {
            // A valid character stays part of the run, so its bytes are copied as they are.
            const rune r = decodeRune(text, at);
            if (r.valid) {
                at += r.length;
                continue;
            }
            flush(at);
            out += "\xEF\xBF\xBD";
        } else {
            flush(at);
            out += '\\';
            switch (byte) {
            case '"':
            case '\\':
                out += static_cast<char>(byte);
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                out += "u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
        }
        // Skips the one byte just replaced and starts a new run after it.
        plain = ++at;
    }
    flush(text.size());
    out += '"';
}

} // namespace quib
