/*
 * Turns a URL-encoded form body into decoded name and value pairs, kept in the order sent.
 * parseForm cuts at each "&" and at the first "=" of a pair, and decodeComponent decodes both
 * sides; one bad escape or invalid UTF-8 fails the whole form. formValue returns views into the
 * fields, so wipeForm belongs after their last use.
 */
#include "quibd/pages/form.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cstring>

namespace quib::quibd::pages {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

result<std::string> decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // "%41" passes, as 2 is below its size of 3, and gives 4 * 16 + 1 = 65, "A"; "%4" is
            // refused before anything past the end is read.
            if (at + 2 >= text.size()) return fail("bad escape in the form");
            const int high = hexValue(text[at + 1]);
            const int low = hexValue(text[at + 2]);
            if (high < 0 || low < 0) return fail("bad escape in the form");
            out += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            out += c;
        }
    }
    if (!validUTF8(out)) return fail("the form is not valid UTF-8");
    return out;
}

} // namespace

result<formFields> parseForm(std::string_view body) {
    formFields fields;
    while (!body.empty()) {
        const std::size_t end = std::min(body.find('&'), body.size());
        const std::string_view pair = body.substr(0, end);
        // The last pair has no "&" after it, so end + 1 would exceed the size, which remove_prefix
        // does not allow.
        body.remove_prefix(std::min(end + 1, body.size()));
        if (pair.empty()) continue;
        const std::size_t equals = std::min(pair.find('='), pair.size());
        auto name = decodeComponent(pair.substr(0, equals));
        if (!name) return std::unexpected(name.error());
        auto value = decodeComponent(pair.substr(std::min(equals + 1, pair.size())));
        if (!value) return std::unexpected(value.error());
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

void wipeForm(formFields& fields) {
    for (auto& [name, value] : fields) {
        ::explicit_bzero(name.data(), name.size());
        ::explicit_bzero(value.data(), value.size());
    }
}

// When a name is repeated the first field wins; a field sent empty gives an empty view, not
// nothing.
std::optional<std::string_view> formValue(const formFields& fields, std::string_view name) {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return std::nullopt;
}

} // namespace quib::quibd::pages
