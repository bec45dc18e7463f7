#pragma once
// A request as handlers see it, and the reply they give: plain values, with
// nothing of the HTTP library in them.

#include "common/io.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::quibd::http {

using headerList = std::vector<std::pair<std::string, std::string>>;

struct httpRequest {
    std::string method{};        // HEAD arrives as GET; the server drops the reply's body
    std::string path{};          // as sent: percent escapes kept, the query cut off
    std::string authorization{}; // the Authorization header, "" when there is none
    std::string body{};
    std::string cookie{};        // the Cookie header, "" when there is none
    std::string clientAddress{}; // the peer's IP address, as text
    // X-Forwarded-For and Forwarded, each header's lines joined by ", ";
    // only a trusted proxy's are believed (see client_address.hpp).
    std::string forwardedFor{};
    std::string forwarded{};
    std::string query{};       // after '?', escapes kept ("" without one)
    std::string contentType{}; // the Content-Type header, "" when there is none
    // The lines of the headers the application asked for by name (its own,
    // which the server knows nothing of), as sent and in order.
    headerList headers{};
    // A body that its route had go to a file as it arrived (an archive to
    // import): its `bodyFileBytes` bytes, in place of `body`.
    std::shared_ptr<const fileDescriptor> bodyFile{};
    std::uint64_t bodyFileBytes = 0;
};

// The first line of the request's header `name` (in any case) that the
// server kept; "" when it kept none.
std::string_view headerValue(const httpRequest& request, std::string_view name);

struct httpResponse {
    int status = 200;
    std::string contentType; // "" for a reply without a body
    headerList headers;
    std::string body;
    // A body too large to hold in memory (an export): the first
    // `bodyFileBytes` of this file, sent a piece at a time in place of `body`.
    std::shared_ptr<const fileDescriptor> bodyFile{};
    std::uint64_t bodyFileBytes = 0;
};

} // namespace quib::quibd::http
