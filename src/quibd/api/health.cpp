#include "quibd/api/health.hpp"

#include "quibd/api/json_reply.hpp"
#include "quibd/service/retry_after.hpp"
#include "quibd/service/store_failure.hpp"

namespace quib::quibd::api {

http::httpResponse health(const service::handlerContext& s) {
    if (auto answered = s.db.ping(); !answered) {
        (void)service::answerStoreFailure(answered.error()); // logs it
        // Not worth a retry: the file stays damaged until it is repaired.
        if (answered.error().kind == errorKind::damaged)
            return jsonResponse(503, R"({"status":"damaged"})");
        http::httpResponse reply = jsonResponse(503, R"({"status":"unavailable"})");
        if (const auto retry = service::answerFor(errorKind::unavailable).retryAfter)
            service::sayRetryAfter(reply, *retry);
        return reply;
    }
    return jsonResponse(200, R"({"status":"ok"})");
}

} // namespace quib::quibd::api
