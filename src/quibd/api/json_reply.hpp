#pragma once
// How the JSON API answers: every reply a JSON value, never cached, and
// every refusal {"error": "..."} with words meant for the person at quib.

#include "common/error.hpp"
#include "common/note_json.hpp"
#include "quibd/http/message.hpp"

#include <string>
#include <string_view>

namespace quib::quibd::api {

http::httpResponse jsonResponse(int status, std::string body);

// {"error": message} with the status.
http::httpResponse errorResponse(int status, std::string_view message);

http::httpResponse noteResponse(int status, const noteView& note);

// A failed store call, logged, and answered by what it means to the
// client (see store_failure.hpp).
http::httpResponse storeFailureReply(const error& e);

http::httpResponse jsonNotFound();
http::httpResponse jsonMethodNotAllowed(std::string_view allow);
http::httpResponse jsonInternalError();
// 429 for an account writing faster than `perMinute`; it may again in `wait` s.
http::httpResponse jsonTooManyWrites(std::int64_t perMinute, std::int64_t wait);

} // namespace quib::quibd::api
