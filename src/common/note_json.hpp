#pragma once
// A note as the service writes it on the wire. quibd encodes with this, and
// quib's decoder is tested against it, so both sides agree by construction.

#include "common/timestamp.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quib {

// The fields of a stored note, viewed where they lie. Times are microseconds
// since 1970-01-01T00:00:00Z.
struct noteView {
    std::string_view id;
    std::string_view body;
    std::int64_t createdMicros = 0;
    std::int64_t updatedMicros = 0;
};

// Appends {"id":…,"body":…,"created_at":…,"updated_at":…,"expires_at":null}.
void appendNoteJSON(std::string& out, const noteView& note);

} // namespace quib
