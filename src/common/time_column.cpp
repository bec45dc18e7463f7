/*
 * Turns calendar fields that are already broken down into short text; neither function reads a
 * clock or a zone, so the caller decides which zone shows.
 */
#include "common/time_column.hpp"

#include <array>
#include <string_view>

namespace quib {

namespace {

// With `pad` 0 a value below ten takes one place: 3 gives "3", or " 3" with a space.
void appendTwoDigits(std::string& out, int value, char pad) {
    if (value >= 10)
        out += static_cast<char>('0' + value / 10);
    else if (pad != 0)
        out += pad;
    out += static_cast<char>('0' + value % 10);
}

} // namespace

std::string clockTime(const std::tm& local) {
    std::string out;
    appendTwoDigits(out, local.tm_hour, '0');
    out += ':';
    appendTwoDigits(out, local.tm_min, '0');
    return out;
}

std::string monthDay(const std::tm& local, char pad) {
    static constexpr std::array<std::string_view, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The remainder keeps the index inside the table even for an out-of-range month.
    std::string out(months[static_cast<std::size_t>(local.tm_mon) % months.size()]);
    out += ' ';
    appendTwoDigits(out, local.tm_mday, pad);
    return out;
}

} // namespace quib
