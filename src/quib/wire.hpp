#pragma once
// The notes service's records as they cross the wire: JSON replies decoded into
// plain structs, and the one-member request body.

#include "common/error.hpp"
#include "common/timestamp.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

struct note {
    std::string ID;
    std::string Body;
    timestamp CreatedAt;
    timestamp UpdatedAt;
    timestamp ExpiresAt;
};

// A text as it lies in a reply: the bytes between the quotes of a JSON
// string, `escaped` when escapes in it are still to be undone.
struct replyText {
    const char* data = nullptr; // nothing: the reply had no such text
    std::uint32_t size = 0;     // replies are far smaller than 4 GiB
    bool escaped = false;

    std::string_view raw() const { return {data, size}; }
};

// A listed note's text: where it lies in the reply. A listing holds one
// listedNote per note at once, so these are kept small: offsets rather than
// pointers, and of the time only what the time column shows.
struct listedText {
    std::uint32_t at = 0;
    std::uint32_t size : 31 = 0; // 0 also for a text the reply did not have
    std::uint32_t escaped : 1 = 0;
};

struct listedTime {
    std::int64_t unixSeconds = 0;
    std::int32_t offsetSeconds = 0;
    bool isSet = false;

    // Without the fraction of a second, which the listing never shows.
    timestamp whole() const { return {isSet, unixSeconds, 0, offsetSeconds}; }
};

// A note of a decoded list as the listing needs it. (Its other times were
// checked, and not kept.)
struct listedNote {
    listedText ID;
    listedText Body;
    listedTime UpdatedAt;
};

// A note list decoded where its reply lies, which must outlive it. Nothing of
// the texts is copied; text() undoes escapes when a text is needed.
struct noteListView {
    noteListView();
    ~noteListView();
    noteListView(noteListView&&) noexcept;
    noteListView& operator=(noteListView&&) noexcept;

    std::vector<listedNote> notes;

    // The text itself: the reply's bytes, or, for a text with escapes, its
    // unescaped form in a buffer that the next call reuses.
    std::string_view text(const listedText& t);

    struct decoder;
    std::unique_ptr<decoder> strings;
};

struct whoamiReply {
    std::string Login;
};

struct errorReply {
    std::string Error;
};

// The request body: {"body": <text>}. Bytes that are not valid UTF-8 become U+FFFD.
struct bodyObject {
    std::string body;
};
std::string encodeJSON(const bodyObject& in);

// Decoding of a non-empty reply body. Members are matched to fields by exact
// key, else without regard to case; others are ignored; null or a missing
// member leaves the field as it was. `spare` is how many readable bytes follow
// `json` in its buffer: with at least decodePadding of them the text is parsed
// where it lies instead of being copied first (it matters for large lists).
inline constexpr std::size_t decodePadding = 64;
status decodeJSON(std::string_view json, note& out, std::size_t spare = 0);
status decodeJSON(std::string_view json, std::vector<note>& out, std::size_t spare = 0);
status decodeJSON(std::string_view json, noteListView& out, std::size_t spare = 0);
status decodeJSON(std::string_view json, whoamiReply& out, std::size_t spare = 0);
status decodeJSON(std::string_view json, errorReply& out, std::size_t spare = 0);

} // namespace quib
