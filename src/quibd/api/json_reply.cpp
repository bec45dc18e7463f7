/*
 * Builds the API's JSON replies. They all go through jsonResponse, which sets the shared headers;
 * callers append their own, such as Allow, to what it returns. Refusals go through errorResponse,
 * which escapes the message, so text with quotes in it still gives valid JSON.
 */
#include "quibd/api/json_reply.hpp"

#include "common/json.hpp"
#include "quibd/service/store_failure.hpp"

namespace quib::quibd {

namespace {

constexpr std::string_view jsonType = "application/json; charset=utf-8";

} // namespace

httpResponse jsonResponse(int status, std::string body) {
    return {status,
            std::string(jsonType),
            {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
            std::move(body)};
}

httpResponse errorResponse(int status, std::string_view message) {
    std::string body = R"({"error":)";
    appendJSONString(body, message);
    body += '}';
    return jsonResponse(status, std::move(body));
}

httpResponse noteResponse(int status, const noteView& note) {
    std::string body;
    appendNoteJSON(body, note);
    return jsonResponse(status, std::move(body));
}

httpResponse storeFailureReply(const error& e) {
    const storeFailureStatus answer = answerStoreFailure(e);
    // Both flags are tested before the status, so their more exact words win whatever status comes
    // with them. This is the one branch that shows the error's own text to the client.
    if (answer.overQuota) return errorResponse(507, e.text);
    // No Retry-After here: the same request would likely be as slow again, so the words ask for a
    // smaller one.
    if (answer.tooSlow)
        return errorResponse(503, "that took longer than this service gives one request; "
                                  "ask for less");
    if (answer.status == 503) {
        httpResponse reply = errorResponse(503, "the database is unavailable; try again shortly");
        reply.headers.emplace_back("Retry-After", "1");
        return reply;
    }
    if (answer.status == 507)
        return errorResponse(507, "the service's disk is full; nothing was saved");
    // Whatever is left becomes a plain 500, its details kept from the client.
    return jsonInternalError();
}

httpResponse jsonNotFound() {
    return errorResponse(404, "not found");
}

httpResponse jsonMethodNotAllowed(std::string_view allow) {
    httpResponse reply = errorResponse(405, "method not allowed");
    reply.headers.emplace_back("Allow", std::string(allow));
    return reply;
}

httpResponse jsonInternalError() {
    return errorResponse(500, "internal error");
}

httpResponse jsonTooManyWrites(std::int64_t perMinute, std::int64_t wait) {
    // A wait of 1 reads "1 second"; 0 or 30 take "seconds".
    return errorResponse(429, "too many writes: this service takes at most " +
                                  std::to_string(perMinute) +
                                  " a minute from one account; try again in " +
                                  std::to_string(wait) + (wait == 1 ? " second" : " seconds"));
}

} // namespace quib::quibd
