/*
 * Writes one line per request to standard error, ending in "aborted" when the request did not
 * complete. The line is built whole before it is written, and a failed write is ignored.
 */
#include "quibd/http/request_log.hpp"

#include "common/io.hpp"
#include "common/text.hpp"
#include "common/timestamp.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace quib::quibd::http {
namespace {

// The path for the log: bytes that could break the line, or hide in it, are
// written as %XX.
std::string loggablePath(std::string_view path) {
    // The space is escaped too, since it separates the line's fields: "a b" becomes "a%20b".
    return percentEncode(path, [](unsigned char byte) { return byte > 0x20 && byte < 0x7F; });
}

} // namespace

void logRequest(const requestState& r) {
    using namespace std::chrono;
    // The steady clock measures the time taken, so setting the system clock cannot skew it; the
    // timestamp uses the wall clock.
    const double took = duration<double, std::milli>(steady_clock::now() - r.started).count();
    std::array<char, 32> duration{};
    const auto [end, ec] = std::to_chars(duration.data(), duration.data() + duration.size(), took,
                                         std::chars_format::fixed, 3);
    std::string line = formatTimestamp(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    line += ' ';
    // The method is the client's text as well, so it is escaped like the path.
    line += loggablePath(r.method);
    line += ' ';
    line += loggablePath(r.request.path);
    line += ' ';
    line += r.status != 0 ? std::to_string(r.status) : "-";
    line += ' ';
    line += std::to_string(r.bytes);
    line += ' ';
    // If the number did not fit, the range is empty and only "ms" is written.
    line.append(duration.data(), ec == std::errc() ? end : duration.data());
    line += "ms";
    if (!r.completed) line += " aborted";
    line += '\n';
    (void)writeAll(STDERR_FILENO, line, "standard error");
}

} // namespace quib::quibd::http
