/*
 * Copies a parsed head into the plain request handlers see, so nothing in it refers to the
 * parser's buffers. Kept headers and forwarding lines are appended to what is already there, so
 * the request state must come in fresh.
 */
#include "quibd/http/request_head.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <string_view>

namespace quib::quibd::http {

void describeRequest(requestState& r, const beastHTTP::request_header<>& head,
                     const std::string& address, std::span<const std::string> kept) {
    r.method = std::string(head.method_string());
    r.request.method = head.method() == beastHTTP::verb::head ? "GET" : r.method;
    const std::string_view target = head.target();
    // Only the first '?' splits: "/a?b=1?2" gives path "/a" and query "b=1?2". Without one, substr
    // up to npos takes the whole target as the path.
    const std::size_t question = target.find('?');
    r.request.path = std::string(target.substr(0, question));
    r.request.query =
        question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    r.request.authorization = std::string(head[beastHTTP::field::authorization]);
    r.request.cookie = std::string(head[beastHTTP::field::cookie]);
    r.request.contentType = std::string(head[beastHTTP::field::content_type]);
    r.request.clientAddress = address;
    // X-Forwarded-For and Forwarded may come in several lines: each
    // header's lines joined by ", ". The application's own headers are
    // kept line by line, for it to read as it means them.
    for (const auto& field : head) {
        const auto named = [&](const std::string& name) {
            return beast::iequals(field.name_string(), name);
        };
        // Not exclusive with the joining below: a forwarding header that is also named in `kept`
        // is stored in both places.
        if (std::ranges::any_of(kept, named))
            r.request.headers.emplace_back(field.name_string(), field.value());
        std::string* joined = nullptr;
        if (beast::iequals(field.name_string(), "X-Forwarded-For"))
            joined = &r.request.forwardedFor;
        else if (beast::iequals(field.name_string(), "Forwarded"))
            joined = &r.request.forwarded;
        if (joined == nullptr) continue;
        // Lines "a" and "b" become "a, b"; while nothing has been gathered yet, no separator is
        // written.
        if (!joined->empty()) *joined += ", ";
        joined->append(field.value());
    }
}

} // namespace quib::quibd::http
