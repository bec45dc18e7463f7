// An account's storage limit as its clients meet it, on every store engine:
// the versions a change keeps count as much as its notes and trash, every
// way of changing a note is held to it, and an account at its limit can
// still make room.

#include "common/json.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/router.hpp"
#include "reply.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

using namespace quib::quibd;
using namespace quib::quibd::http;
using quibtest::reply;

namespace {

constexpr std::int64_t limit = 1 << 20;
constexpr std::size_t noteBytes = 100'000;

// The account's limit with the default trash and history: all three count.
const std::string refusal =
    "this account's notes, with the trash and earlier versions, would take more than 1 MiB, the "
    "service's limit per account; nothing was saved. To make room, delete notes and empty the "
    "trash, or delete notes in the trash for good: a note's earlier versions go with it. "
    "Earlier versions also go on their own once as old as the trash keeps notes, and past the "
    "50 newest of a note.";

class AccountQuota : public quibtest::serviceTest {
  protected:
    std::string token = service.tokenFor("alice");
    std::int64_t owner = db->credentialsFor("alice").value()->accountID;
    std::string secret = service.sessionFor(owner);

    void SetUp() override { db->limitAccountBytes(limit); }

    reply api(const std::string& method, const std::string& path, const std::string& text = {}) {
        std::string body;
        if (method != "DELETE") {
            body = R"({"body":)";
            quib::appendJSONString(body, text);
            body += "}";
        }
        clock += 1'000'000;
        return reply::of(handleRequest(context, {.method = method,
                                                 .path = "/quib/cli/notes" + path,
                                                 .authorization = "Bearer " + token,
                                                 .body = body,
                                                 .clientAddress = "127.0.0.1"}));
    }
    reply page(const std::string& method, const std::string& path,
               const quibtest::formFields& fields = {}) {
        quibtest::formFields form{{"csrf", auth::csrfToken(secret)}};
        form.insert(form.end(), fields.begin(), fields.end());
        clock += 1'000'000;
        return reply::of(
            handleRequest(context, {.method = method,
                                    .path = "/quib/notes" + path,
                                    .body = method == "POST" ? quibtest::formBody(form) : "",
                                    .cookie = quibtest::sessionCookie(secret),
                                    .clientAddress = "192.0.2.1"}));
    }
    static std::string errorOf(const reply& r) {
        simdjson::dom::parser parser;
        std::string_view text;
        if (parser.parse(r.body)["error"].get(text) != simdjson::SUCCESS) return "<no error>";
        return std::string(text);
    }
    std::string create(const std::string& text) {
        const reply made = api("POST", "", text);
        EXPECT_EQ(made.status, 201) << made.body.substr(0, 300);
        simdjson::dom::parser parser;
        return std::string(parser.parse(made.body)["id"].get_string().value());
    }
    // A text of the note size, told apart by its number.
    static std::string textNumbered(int n, std::size_t bytes = noteBytes) {
        std::string text = "version " + std::to_string(n) + "\n";
        text.resize(bytes, static_cast<char>('a' + n % 26));
        return text;
    }
    // What the account holds, read through what it can see of itself: its
    // notes, its trash, and every note's versions.
    std::int64_t stored() {
        std::int64_t bytes = 0;
        std::vector<std::string> ids;
        EXPECT_TRUE(
            db->listNotes(owner, 100'000, std::int64_t{1} << 40, [&](const quib::noteView& n) {
                  bytes += static_cast<std::int64_t>(n.body.size());
                  ids.emplace_back(n.id);
                  return true;
              }).has_value());
        EXPECT_TRUE(db->trashOf(owner, 100'000, 0, [&](const store::trashedNote& n) {
                          bytes += n.bodyBytes;
                          ids.emplace_back(n.id);
                          return true;
                      }).has_value());
        for (const std::string& id : ids) {
            const auto versions = db->versionsOf(owner, id);
            EXPECT_TRUE(versions.has_value());
            if (versions)
                for (const store::versionSummary& v : *versions)
                    bytes += v.bytes;
        }
        return bytes;
    }
};

// Eight notes leave room for two versions of one: the changes after those
// are refused, each way a change can come, however many are tried.
TEST_P(AccountQuota, VersionsFillTheLimitAndEveryChangePastItIsRefused) {
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(create(textNumbered(i)));
    int saved = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
        const reply put =
            api("PUT", "/" + ids[static_cast<std::size_t>(i) % ids.size()], textNumbered(100 + i));
        if (put.status == 200) {
            ++saved;
            continue;
        }
        ASSERT_EQ(put.status, 507) << put.body.substr(0, 300);
        EXPECT_EQ(put.header("Retry-After"), "<none>");
        if (refused++ == 0) {
            EXPECT_EQ(errorOf(put), refusal);
        }
    }
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(refused, 398);
    EXPECT_EQ(stored(), 10 * static_cast<std::int64_t>(noteBytes));
    EXPECT_LE(stored(), limit);

    // The page's editor, a version put back and the API's guarded change
    // are held to the same limit, and say so.
    const std::string& first = ids[0];
    const std::string seen = page("GET", "/" + first + "/edit").field("seen");
    const reply edited =
        page("POST", "/" + first + "/edit", {{"body", textNumbered(900)}, {"seen", seen}});
    EXPECT_EQ(edited.status, 507);
    EXPECT_TRUE(edited.shows("with the trash and earlier versions, would take more than 1 MiB"))
        << edited.body.substr(0, 2000);
    const std::vector<store::versionSummary> versions = db->versionsOf(owner, first).value();
    ASSERT_EQ(versions.size(), 1u);
    const reply restored =
        page("POST", "/" + first + "/history", {{"version", std::to_string(versions[0].number)}});
    EXPECT_EQ(restored.status, 507);
    EXPECT_TRUE(restored.shows("<h1>Storage full</h1>")) << restored.body.substr(0, 2000);
    EXPECT_TRUE(restored.shows("delete notes in the trash for good"))
        << restored.body.substr(0, 2000);
    EXPECT_EQ(stored(), 10 * static_cast<std::int64_t>(noteBytes));
}

// At the limit, deleting, emptying the trash and deleting for good still
// work, and each frees what it says.
TEST_P(AccountQuota, AnAccountAtItsLimitCanStillMakeRoom) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(create(textNumbered(i)));
    ASSERT_EQ(api("POST", "", textNumbered(10)).status, 507);
    // A deleted note waits in the trash and still counts.
    EXPECT_EQ(api("DELETE", "/" + ids[0]).status, 204);
    EXPECT_EQ(api("DELETE", "/" + ids[1]).status, 204);
    EXPECT_EQ(api("PUT", "/" + ids[2], textNumbered(20)).status, 507);
    // One deleted for good makes room for a version...
    EXPECT_EQ(page("POST", "/trash/" + ids[0] + "/delete").status, 303);
    EXPECT_EQ(api("PUT", "/" + ids[2], textNumbered(21)).status, 200);
    EXPECT_EQ(api("PUT", "/" + ids[2], textNumbered(22)).status, 507);
    // ...and emptying the trash for another.
    EXPECT_EQ(page("POST", "/trash/empty").status, 303);
    EXPECT_EQ(api("PUT", "/" + ids[2], textNumbered(23)).status, 200);
    EXPECT_EQ(stored(), 10 * static_cast<std::int64_t>(noteBytes));
    EXPECT_LE(stored(), limit);
}

// A change that leaves the account no larger is taken even past the limit
// (one lowered since, say): the version it keeps is made up for by the
// one it drops from the note's history, or by the note shrinking.
TEST_P(AccountQuota, AChangeThatLeavesTheAccountNoLargerIsTakenPastTheLimit) {
    db->keepChanges({true, 1});
    const std::string id = create(textNumbered(0, 500'000));
    ASSERT_EQ(api("PUT", "/" + id, textNumbered(1, 500'000)).status, 200);
    db->limitAccountBytes(600'000); // now 1,000,000 bytes over 600,000
    struct change {
        std::size_t bytes;
        int status;
        std::int64_t storedAfter;
    };
    int n = 2;
    for (const change c : {change{500'000, 200, 1'000'000}, change{500'001, 507, 1'000'000},
                           change{400'000, 200, 900'000}, change{400'000, 200, 800'000},
                           change{400'001, 507, 800'000}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(api("PUT", "/" + id, textNumbered(n++, c.bytes)).status, c.status);
        EXPECT_EQ(stored(), c.storedAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountQuota, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

} // namespace
