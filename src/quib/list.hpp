#pragma once
// The listing: one line per note with short ID, time column and preview.

#include "common/error.hpp"
#include "common/text.hpp"
#include "quib/client.hpp"
#include "quib/wire.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quib {

status cmdList(client& c, std::span<const std::string> words);

// How many notes to print: 20, or the value of the last "-n" whose value
// parses. The word after "-n" is consumed whether it parses or not.
std::int64_t listCount(std::span<const std::string> words);

// An optional sign and ASCII digits, nothing else, fitting a signed 64-bit integer.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// Writes everything cmdList prints for a fetched list to `out`: "(no notes)"
// for an empty one, else up to `count` lines. With `forTerminal` the IDs and
// previews have their control characters escaped. Write failures are ignored.
void writeListing(std::FILE* out, std::span<const note> notes, std::int64_t count, std::time_t now,
                  bool forTerminal);
// The same for a list decoded where its reply lies.
void writeListing(std::FILE* out, noteListView& listed, std::int64_t count, std::time_t now,
                  bool forTerminal);

// The 9-byte time column for `t`, judged against `now` in the local time zone.
std::string stamp(const timestamp& t, std::time_t now);

} // namespace quib
