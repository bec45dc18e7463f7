#pragma once
// A request as handlers see it, and the reply they give: plain values, with
// nothing of the HTTP library in them.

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
    std::string query = {}; // after '?', escapes kept ("" without one)
};

using headerList = std::vector<std::pair<std::string, std::string>>;

struct httpResponse {
    int status = 200;
    std::string contentType; // "" for a reply without a body
    headerList headers;
    std::string body;
};

} // namespace quib::quibd
