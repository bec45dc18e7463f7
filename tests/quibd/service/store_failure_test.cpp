// A store failure answered the same way by both faces: the same status and
// Retry-After as JSON for quib and as a page for a browser.

#include "quibd/api/json_reply.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/store_failure.hpp"
#include "reply.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

using namespace quib::quibd;
using namespace quib::quibd::api;
using namespace quib::quibd::pages;
using namespace quib::quibd::service;
using quibtest::reply;

namespace {

TEST(StoreFailure, EachFaceSaysTheSameStatusAndWhenToComeBack) {
    quibtest::scratchDir dir;
    const std::unique_ptr<store::store> db = quibtest::storeEngines().front().open(dir.path);
    const quibtest::inProcess service{*db};
    const handlerContext& s = service.context;
    struct testCase {
        quib::errorKind kind;
        int status;
        std::string retryAfter;
        std::string json;
        std::string pageShows;
    } cases[] = {
        {quib::errorKind::unavailable, 503, "1",
         R"({"error":"the database is unavailable; try again shortly"})", "<h1>Busy</h1>"},
        {quib::errorKind::tooSlow, 503, "<none>",
         R"({"error":"that took longer than this service gives one request; ask for less"})",
         "<h1>That took too long</h1>"},
        {quib::errorKind::noSpace, 507, "<none>",
         R"({"error":"the service's disk is full; nothing was saved"})", "<h1>Disk full</h1>"},
        // The account's limit is said in the error's own words.
        {quib::errorKind::overQuota, 507, "<none>", R"({"error":"over the 1 MiB limit"})",
         "over the 1 MiB limit"},
        {quib::errorKind::damaged, 500, "<none>", R"({"error":"internal error"})",
         "<h1>Something went wrong</h1>"},
        {quib::errorKind::failure, 500, "<none>", R"({"error":"internal error"})",
         "<h1>Something went wrong</h1>"},
    };
    for (const testCase& c : cases) {
        const quib::error e{"over the 1 MiB limit", nullptr, c.kind};
        SCOPED_TRACE(c.json);
        const reply json = reply::of(storeFailureReply(e));
        const reply page = reply::of(storeFailurePage(s, e));
        EXPECT_EQ(json.status, c.status);
        EXPECT_EQ(page.status, c.status);
        EXPECT_EQ(json.header("Retry-After"), c.retryAfter);
        EXPECT_EQ(page.header("Retry-After"), c.retryAfter);
        EXPECT_EQ(json.body, c.json);
        EXPECT_TRUE(page.shows(c.pageShows)) << page.body;
        // The error's words reach the client only when they are meant for it.
        EXPECT_EQ(page.shows("over the 1 MiB limit"), c.kind == quib::errorKind::overQuota);
    }
    // What went wrong inside reads as the ladder's last rung.
    EXPECT_EQ(reply::of(internalErrorPage(s)).body,
              reply::of(storeFailurePage(s, {"x", nullptr, quib::errorKind::failure})).body);
    EXPECT_EQ(reply::of(jsonInternalError()).body, R"({"error":"internal error"})");
}

} // namespace
