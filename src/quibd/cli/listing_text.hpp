#pragma once
// How the admin commands write counts and times in the lines they print.

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::quibd::cli {

// "1 note", "3 notes": the count with the thing, plural unless one.
std::string counted(std::int64_t count, std::string_view thing);

// A time as UTC to the second: "2026-12-15T08:00:00Z".
std::string shownTime(std::int64_t micros);

} // namespace quib::quibd::cli
