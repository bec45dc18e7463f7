/*
 * Builds the status line and header fields sent ahead of a reply's body, and tells or sets whether
 * a reply closes the connection. That mark is an ordinary entry in the reply's header list, so it
 * must be added before the head is built to appear in it.
 */
#include "quibd/http/reply_head.hpp"

#include "quibd/http/asio_names.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace quib::quibd::http {
namespace {

// The Date header's text, made once a second per thread.
std::string_view httpDate() {
    // Per thread, so no lock is needed. The view returned points into this buffer, which a call in
    // a later second rewrites, so replyHead copies it at once.
    thread_local std::time_t made = 0;
    thread_local std::array<char, 40> text{};
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm parts{};
        ::gmtime_r(&now, &parts);
        // Fixed English names, as HTTP dates need whatever the locale: time 86400 gives "Fri, 02
        // Jan 1970 00:00:00 GMT", 29 characters of the 40.
        static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
        static constexpr std::array<const char*, 12> months{
            "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const int written =
            std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                          days.at(parts.tm_wday), parts.tm_mday, months.at(parts.tm_mon),
                          parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
        length = written > 0 ? static_cast<std::size_t>(written) : 0;
        made = now;
    }
    return {text.data(), length};
}

} // namespace

std::string replyHead(const httpResponse& reply, std::size_t bodySize) {
    std::string head = "HTTP/1.1 ";
    head += std::to_string(reply.status);
    head += ' ';
    head += beastHTTP::obsolete_reason(static_cast<beastHTTP::status>(reply.status));
    head += "\r\nDate: ";
    head += httpDate();
    if (!reply.contentType.empty()) (head += "\r\nContent-Type: ") += reply.contentType;
    for (const auto& [name, value] : reply.headers)
        (((head += "\r\n") += name) += ": ") += value;
    // The size is the caller's rather than reply.body.size(), because the body may lie in a file.
    head += "\r\nContent-Length: ";
    head += std::to_string(bodySize);
    head += "\r\n\r\n";
    return head;
}

bool asksToClose(const httpResponse& reply) {
    // The whole value must be "close", in any case; a list such as "close, foo" does not match.
    return std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& header) {
        return beast::iequals(header.first, "Connection") && beast::iequals(header.second, "close");
    });
}

httpResponse closing(httpResponse reply) {
    // Checked first, so a reply already marked gets no second Connection line.
    if (!asksToClose(reply)) reply.headers.emplace_back("Connection", "close");
    return reply;
}

} // namespace quib::quibd::http
