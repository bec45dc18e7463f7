/*
 * Formats counts and times for the lines the admin commands print.
 */
#include "quibd/cli/listing_text.hpp"

#include "common/timestamp.hpp"

namespace quib::quibd::cli {

std::string counted(std::int64_t count, std::string_view thing) {
    return std::to_string(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
}

std::string shownTime(std::int64_t micros) {
    // Cuts after the seconds, so fractions are dropped, not rounded.
    return formatTimestamp(micros).substr(0, 19) + "Z"; // to the second
}

} // namespace quib::quibd::cli
