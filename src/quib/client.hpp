#pragma once
// The one client of the process: where the service is, the bearer token, and
// the HTTP session every request goes through.

#include "common/error.hpp"
#include "quib/reply_buffer.hpp"
#include "quib/wire.hpp"

#include <array>
#include <curl/curl.h>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quib {

struct curlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One libcurl easy handle, made on first use and reused so that the requests
// of a command share a connection.
struct httpSession {
    std::unique_ptr<CURL, curlEasyCleanup> handle;
    // libcurl writes its detailed error text here; kept beside the handle.
    std::unique_ptr<std::array<char, CURL_ERROR_SIZE>> errorBuffer;
    long timeoutMilliseconds = 20'000;
};

// A note list as the service sent it, decoded where it lies: the notes view
// the reply's bytes, which stay in place however the list moves.
struct listedNotes {
    std::unique_ptr<replyBuffer> reply;
    noteListView view;
};

// Where a successful reply is decoded to; monostate reads and drops it.
using replyTarget =
    std::variant<std::monostate, note*, std::vector<note>*, listedNotes*, whoamiReply*>;

inline constexpr std::size_t replyLimit = 4'194'304;

struct client {
    std::string baseURL;
    std::string token;
    httpSession httpClient;

    result<note> create(std::string_view body);
    result<std::vector<note>> list();
    // The same list without copying its texts, for printing it.
    result<listedNotes> listView();
    // With `seenUpdatedAt` set, the service changes the note only while its
    // update time is still that (Quib-If-Unchanged-Since); one that ignores
    // the header changes it regardless, as before.
    result<note> update(std::string_view id, std::string_view body,
                        const timestamp& seenUpdatedAt = {});
    status del(std::string_view id);
    result<std::string> whoami();

    // Every request goes through here. (`do` itself is a C++ keyword.)
    status do_(std::string_view method, std::string_view path, const bodyObject* in,
               replyTarget out, std::string_view extraHeader = {});
};

// An ID as one path segment: bytes outside A-Z a-z 0-9 - _ ~ . become %XX, and
// "." or ".." is fully encoded, so no ID can change which path is requested.
std::string encodePathSegment(std::string_view id);

} // namespace quib
