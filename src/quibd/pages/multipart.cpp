/*
 * Reads a multipart/form-data body into its parts in one forward pass. The boundary comes from the
 * content type, and one offset then moves from delimiter to delimiter, cutting headers and bytes
 * out in between. Whatever breaks the expected shape refuses the whole form, so a caller never
 * gets the parts read before the fault. The parts' bytes point into the body, which must outlive
 * them.
 */
#include "quibd/pages/multipart.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cctype>

namespace quib::quibd::pages {

namespace {

constexpr std::size_t maxParts = 8;
constexpr std::size_t maxBoundary = 70; // as RFC 2046 allows

bool startsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    return std::equal(word.begin(), word.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// A parameter of a header value ("name=value" or name="value"), after ';'.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = trim(value.substr(at + 1));
        // The '=' must follow the name directly, so that looking for "name" does not stop at
        // "names=x".
        if (startsWithWord(rest, name) && rest.size() > name.size() && rest[name.size()] == '=') {
            rest.remove_prefix(name.size() + 1);
            if (!rest.empty() && rest.front() == '"') {
                const std::size_t end = rest.find('"', 1);
                if (end == std::string_view::npos) return std::nullopt;
                return std::string(rest.substr(1, end - 1));
            }
            // Without a further ';' the search gives npos, and substr then takes all that is left.
            return std::string(trim(rest.substr(0, rest.find(';'))));
        }
        // Past a quoted value's own ';'s.
        std::size_t next = at + 1;
        // In form-data; name="a;b"; filename="c" the ';' between a and b is passed over, so the
        // next parameter tried is filename.
        bool quoted = false;
        for (; next < value.size(); ++next) {
            if (value[next] == '"') quoted = !quoted;
            if (value[next] == ';' && !quoted) break;
        }
        at = next < value.size() ? next : std::string_view::npos;
    }
    return std::nullopt;
}

std::unexpected<error> malformed() {
    return fail("the form could not be read");
}

} // namespace

result<std::vector<formPart>> parseMultipart(std::string_view contentType, std::string_view body) {
    if (!startsWithWord(trim(contentType), "multipart/form-data")) return malformed();
    const std::optional<std::string> boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > maxBoundary) return malformed();
    const std::string first = "--" + *boundary;
    // The line break before a delimiter belongs to the delimiter, so it is kept out of the part's
    // bytes.
    const std::string between = "\r\n--" + *boundary;
    if (!body.starts_with(first)) return malformed();
    std::size_t at = first.size();
    std::vector<formPart> parts;
    for (;;) {
        if (body.substr(at).starts_with("--")) return parts; // the closing delimiter
        if (!body.substr(at).starts_with("\r\n")) return malformed();
        at += 2;
        // Checked after the closing delimiter, so a form of exactly maxParts parts is still
        // accepted.
        if (parts.size() == maxParts) return malformed();
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos) return malformed();
        const std::size_t end = body.find(between, headEnd + 4);
        if (end == std::string_view::npos) return malformed();
        formPart part;
        bool named = false;
        std::string_view head = body.substr(at, headEnd - at);
        while (!head.empty()) {
            const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
            const std::string_view line = head.substr(0, lineEnd);
            // The last header line has no line break within head, and removing a prefix longer
            // than the view is undefined behaviour.
            head.remove_prefix(std::min(lineEnd + 2, head.size()));
            if (!startsWithWord(line, "content-disposition:")) continue;
            const std::string_view value = trim(line.substr(line.find(':') + 1));
            if (!startsWithWord(value, "form-data")) return malformed();
            auto name = parameter(value, "name");
            if (!name) return malformed();
            part.name = std::move(*name);
            // An empty filename="" gives a present but empty name; a missing parameter gives none.
            part.fileName = parameter(value, "filename");
            named = true;
        }
        if (!named) return malformed();
        part.bytes = body.substr(headEnd + 4, end - headEnd - 4);
        parts.push_back(std::move(part));
        // Lands just past the boundary, where the loop expects either "--" or a line break.
        at = end + between.size();
    }
}

const formPart* partNamed(const std::vector<formPart>& parts, std::string_view name) {
    for (const formPart& part : parts)
        if (part.name == name) return &part;
    return nullptr;
}

} // namespace quib::quibd::pages
