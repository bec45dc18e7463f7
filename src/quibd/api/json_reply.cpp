/*
 * Builds the API's JSON replies in layers. jsonResponse sets the type and the headers shared by
 * the rest, errorResponse wraps a message for it, and the refusals below add their own header or
 * wording. Store failures and internal errors meet in failureReply, which turns a
 * storeFailureAnswer into status, text and an optional Retry-After.
 */
#include "quibd/api/json_reply.hpp"

#include "common/json.hpp"
#include "quibd/service/retry_after.hpp"
#include "quibd/service/store_failure.hpp"

namespace quib::quibd::api {

namespace {

constexpr std::string_view jsonType = "application/json; charset=utf-8";

} // namespace

http::httpResponse jsonResponse(int status, std::string body) {
    return {status,
            std::string(jsonType),
            {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
            std::move(body)};
}

http::httpResponse errorResponse(int status, std::string_view message) {
    std::string body = R"({"error":)";
    // Writes the quotes as well as the escapes, so a message holding quotes can't break the
    // object.
    appendJSONString(body, message);
    body += '}';
    return jsonResponse(status, std::move(body));
}

http::httpResponse noteResponse(int status, const noteView& note) {
    std::string body;
    appendNoteJSON(body, note);
    return jsonResponse(status, std::move(body));
}

namespace {

http::httpResponse failureReply(const service::storeFailureAnswer& answer,
                                std::string_view errorText) {
    // The error's own text reaches the client only where the answer allows it; otherwise the fixed
    // apiText stands in.
    http::httpResponse reply =
        errorResponse(answer.status, answer.showsErrorText ? errorText : answer.apiText);
    if (answer.retryAfter) service::sayRetryAfter(reply, *answer.retryAfter);
    return reply;
}

} // namespace

http::httpResponse storeFailureReply(const error& e) {
    return failureReply(service::answerStoreFailure(e), e.text);
}

http::httpResponse jsonNotFound() {
    return errorResponse(404, "not found");
}

http::httpResponse jsonMethodNotAllowed(std::string_view allow) {
    http::httpResponse reply = errorResponse(405, "method not allowed");
    reply.headers.emplace_back("Allow", std::string(allow));
    return reply;
}

http::httpResponse jsonInternalError() {
    // No store error lies behind this one, so the text is empty and the reply relies on apiText.
    return failureReply(service::answerFor(errorKind::failure), "");
}

http::httpResponse jsonTooManyWrites(std::int64_t perMinute, std::int64_t wait) {
    // The wait is told in words only: 1 gives "1 second", 30 gives "30 seconds".
    return errorResponse(429, "too many writes: this service takes at most " +
                                  std::to_string(perMinute) +
                                  " a minute from one account; try again in " +
                                  std::to_string(wait) + (wait == 1 ? " second" : " seconds"));
}

} // namespace quib::quibd::api
