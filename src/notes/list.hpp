#pragma once
// The listing: one line per note with short ID, time column and preview.

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "service/client.hpp"
#include "service/wire.hpp"

namespace quib {

status cmdList(client& c, std::span<const std::string> words);

// The 9-byte time column for `t`, judged against `now` in the local time zone.
std::string stamp(const timestamp& t, std::time_t now);

// A one-line summary of a note body.
std::string preview(std::string_view body);

} // namespace quib
