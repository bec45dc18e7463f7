#pragma once
// A request as handlers see it, and the reply they give: plain values, with
// nothing of the HTTP library in them.

#include "common/io.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quib::quibd {

struct httpRequest {
    std::string method;        // HEAD arrives as GET; the server drops the reply's body
    std::string path;          // as sent: percent escapes kept, the query cut off
    std::string authorization; // the Authorization header, "" when there is none
    std::string body;
    std::string cookie;        // the Cookie header, "" when there is none
    std::string clientAddress; // the peer's IP address, as text
    // X-Forwarded-For and Forwarded, each header's lines joined by ", ";
    // only a trusted proxy's are believed (see client_address.hpp).
    std::string forwardedFor{};
    std::string forwarded{};
    // Quib-If-Unchanged-Since: a note's update time as the client last saw
    // it (RFC 3339); a change is made only while the note is still as seen.
    std::string ifUnchangedSince{};
    std::string query = {};       // after '?', escapes kept ("" without one)
    std::string contentType = {}; // the Content-Type header, "" when there is none
};

using headerList = std::vector<std::pair<std::string, std::string>>;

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

} // namespace quib::quibd
