// Searching notes on every store engine: words, the last as a prefix,
// phrases, punctuation and other scripts; typed text that looks like query
// syntax; the index kept in step with changes; and the pages of the listing.

#include "quibd/auth/credentials.hpp"
#include "quibd/store/search_query.hpp"
#include "reply.hpp"
#include "sqlite_check.hpp"
#include "store_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>

using namespace quib::quibd;
using quibtest::scratchDir;
using quibtest::searchIndexCheck;
using quibtest::storeEngine;
using quibtest::t0;

namespace {

class Search : public quibtest::storeTest {
  protected:
    // The IDs the search finds, best first, with their snippets.
    std::vector<std::string> find(const std::string& typed,
                                  std::vector<std::string>* snippets = nullptr,
                                  std::int64_t account = 0) {
        std::vector<std::string> ids;
        auto searched =
            db->searchNotes(account ? account : owner, typed, 50, [&](const searchHit& h) {
                ids.emplace_back(h.id);
                if (snippets) snippets->emplace_back(h.snippet);
                return true;
            });
        EXPECT_TRUE(searched.has_value())
            << typed << ": " << (searched ? "" : searched.error().text);
        return ids;
    }
    static std::string repeated(const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    }
    static std::set<std::string> asSet(const std::vector<std::string>& ids) {
        return {ids.begin(), ids.end()};
    }
};

TEST_P(Search, WordsPhrasesPrefixesPunctuationAndOtherScripts) {
    const std::string milk = add("Buy milk and bread on the way home");
    const std::string meeting = add("# Meeting notes\nThe milk supplier called about the invoice.");
    const std::string email = add("Write to bob@example.org re: the 2026-12-15 deadline (urgent!)");
    const std::string russian = add("Купить молоко и хлеб");
    const std::string greek = add("Καλημέρα κόσμε");
    const std::string cafe = add("Café crème at noon");

    struct testCase {
        std::string typed;
        std::set<std::string> want;
    };
    const std::vector<testCase> cases{
        {"milk", {milk, meeting}},
        {"MILK bread", {milk}},   // every word, any case
        {"mil", {milk, meeting}}, // the last word as a prefix
        {"mil ", {}},             // a finished word is whole
        {"bread mil", {milk}},
        {"milk br", {milk}},
        {"\"milk and bread\"", {milk}}, // a phrase
        {"\"bread and milk\"", {}},     // the same words in another order
        {"\"milk supplier\" invoice", {meeting}},
        {"bob@example.org", {email}}, // punctuation inside a word
        {"2026-12-15", {email}},
        {"(urgent!)", {email}},
        {"молоко", {russian}},
        {"МОЛ", {russian}}, // case and prefix, in Cyrillic
        {"καλημέρα", {greek}},
        {"CAFÉ", {cafe}}, // case folds beyond ASCII
        {"nothing-here", {}},
    };
    for (const testCase& c : cases)
        EXPECT_EQ(asSet(find(c.typed)), c.want) << c.typed;
}

TEST_P(Search, TextLikeQuerySyntaxIsSearchedForNeverAnError) {
    const std::string plain = add("near and or not, a*b: (x) - y \"z\" ^w +v");
    add("something else entirely");
    // None of these may fail; what they find is what their words find.
    for (const std::string typed : {"\"",     "\"\"",     "\"unclosed phrase",
                                    "*",      "**",       "-",
                                    "- -",    "NEAR",     "NEAR(a b)",
                                    "AND",    "OR",       "NOT",
                                    "a AND",  "OR b",     ":",
                                    "a:b",    "col:near", "(",
                                    ")",      "((",       "^",
                                    "+",      "'",        "''",
                                    "'a'",    "\\",       "\\'",
                                    "a & b",  "a | b",    "!",
                                    "<->",    "a <-> b",  ":*",
                                    "&",      "{}",       "\x01\x02",
                                    "…",      "«»",       "‏",
                                    "日本語", "🙂",     "a\"b",
                                    "%",      "_",        ";",
                                    "--",     "/*"}) {
        (void)find(typed);
    }
    EXPECT_EQ(asSet(find("NEAR")), std::set<std::string>{plain});
    EXPECT_EQ(asSet(find("and OR not")), std::set<std::string>{plain});
    EXPECT_EQ(asSet(find("\"near and\"")), std::set<std::string>{plain});
    EXPECT_TRUE(find("").empty());
    EXPECT_TRUE(find("   ").empty());
}

TEST_P(Search, BestMatchFirstWithTheMatchesMarked) {
    const std::string once = add("The weather is nice; we should walk somewhere later today.");
    const std::string often = add("walk walk walk: the dog needs a walk");
    std::vector<std::string> snippets;
    const auto ids = find("walk", &snippets);
    ASSERT_EQ(ids, (std::vector<std::string>{often, once}));
    EXPECT_NE(snippets[1].find("\x02walk\x03"), std::string::npos) << snippets[1];
    EXPECT_NE(snippets[0].find("\x02walk\x03"), std::string::npos) << snippets[0];
}

// The order of one account's results is drawn from its own notes alone:
// another account writing many notes with one of the words (which moves
// any rank weighed by the whole index) changes nothing of it.
TEST_P(Search, AnotherAccountsNotesNeverMoveTheOrder) {
    const std::string cherries = add("cherry cherry cherry date, and the rest of the list");
    const std::string dates = add("cherry date date date date date, and the rest of the list");
    const std::string plain = add("a cherry and a date");
    const auto before = find("cherry date");
    ASSERT_EQ(asSet(before), (std::set<std::string>{cherries, dates, plain}));

    const std::int64_t bob = accountOf("bob");
    for (int i = 0; i < 60; ++i)
        add("date " + std::to_string(i), bob);
    EXPECT_EQ(find("cherry date"), before);
    for (int i = 0; i < 60; ++i)
        add("cherry " + std::to_string(i), bob);
    EXPECT_EQ(find("cherry date"), before);
    EXPECT_EQ(find("cherry date", nullptr, bob).size(), 0u);
}

TEST_P(Search, TooManyTermsOrTooMuchTextIsRefused) {
    add("the one note");
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += "w" + std::to_string(i) + " ";
    for (const std::string& typed : {many, std::string(1025, 'x'), repeated("the ", 1000)}) {
        const auto searched =
            db->searchNotes(owner, typed, 50, [](const searchHit&) { return true; });
        ASSERT_FALSE(searched.has_value()) << typed.size();
        EXPECT_EQ(searched.error().text, "search is too long");
    }
    // The same word typed over and over is one term.
    EXPECT_EQ(find(repeated("note ", 200)).size(), 1u);
    EXPECT_EQ(find(many.substr(0, many.find("w32"))).size(), 0u); // 32 words: searched
}

TEST_P(Search, IndexFollowsEditsDeletionsAndAccounts) {
    const std::string id = add("apples and pears");
    ASSERT_EQ(find("apples"), std::vector<std::string>{id});
    ASSERT_TRUE(db->updateNote(owner, id, "oranges now", clock += 1000, "test").value());
    EXPECT_TRUE(find("apples").empty());
    EXPECT_EQ(find("oranges"), std::vector<std::string>{id});

    const auto seen = db->noteOf(owner, id).value()->updatedMicros;
    ASSERT_TRUE(db->updateUnchangedNote(owner, id, "plums", seen, clock += 1000, "test").value());
    EXPECT_TRUE(find("oranges").empty());
    EXPECT_EQ(find("plums"), std::vector<std::string>{id});

    ASSERT_TRUE(db->deleteNote(owner, id, clock).value());
    EXPECT_TRUE(find("plums").empty());

    // Another account's notes are never found, and go from the index with it.
    const std::int64_t bob = accountOf("bob");
    const std::string bobs = add("plums for bob", bob);
    EXPECT_TRUE(find("plums").empty());
    EXPECT_EQ(find("plums", nullptr, bob), std::vector<std::string>{bobs});
    ASSERT_TRUE(db->removeAccount("bob").value());
    EXPECT_TRUE(find("plums", nullptr, bob).empty());
    // A body with NUL and control bytes is indexed around them.
    const std::string odd = add(std::string("before\0after\x01\x1b[31m tail", 24));
    EXPECT_EQ(find("after"), std::vector<std::string>{odd});
}

// Writes that share one commit are indexed together, just before it: a note
// written, changed, deleted or purged in the same batch as its creation is
// found as it stands once the batch is in, and the index still matches the
// notes.
TEST_P(Search, WritesSharingACommitAreFoundAsTheyStandAfterIt) {
    if (!db->writesShareCommits()) GTEST_SKIP() << "this engine makes every commit alone";
    const std::string before = add("quince written before");
    std::string kept, changed, trashed, purged;
    // Each step's outcome, checked once the batch is over: the work runs on
    // the committing thread.
    std::vector<std::pair<std::string, bool>> steps;
    const auto step = [&](std::string what, const auto& done) {
        steps.emplace_back(std::move(what), done.has_value() && static_cast<bool>(*done));
    };
    std::mutex m;
    std::condition_variable settledOnce;
    std::optional<quib::status> settled;
    ASSERT_TRUE(db->inNextCommit(
        {[&] {
             kept = add("kiwi written in the batch");
             changed = add("lime written in the batch");
             trashed = add("mango written in the batch");
             purged = add("papaya written in the batch");
             step("change", db->updateNote(owner, changed, "melon now", clock += 1000, "t"));
             step("change the older",
                  db->updateNote(owner, before, "quince changed", clock += 1000, "t"));
             step("delete", db->deleteNote(owner, trashed, clock += 1000));
             step("delete before purging", db->deleteNote(owner, purged, clock += 1000));
             step("purge", db->purgeNote(owner, purged));
         },
         [&](const quib::status& kept, bool) {
             std::lock_guard lock(m);
             settled = kept;
             settledOnce.notify_all();
         }}));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(settledOnce.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return settled.has_value(); }));
        ASSERT_TRUE(*settled);
    }
    ASSERT_EQ(steps.size(), 5u);
    for (const auto& [what, done] : steps)
        EXPECT_TRUE(done) << what;
    EXPECT_EQ(find("kiwi"), std::vector<std::string>{kept});
    EXPECT_TRUE(find("lime").empty());
    EXPECT_EQ(find("melon"), std::vector<std::string>{changed});
    EXPECT_TRUE(find("mango").empty());
    EXPECT_TRUE(find("papaya").empty());
    EXPECT_EQ(find("quince changed"), std::vector<std::string>{before});
    EXPECT_TRUE(find("written before").empty());
    EXPECT_EQ(asSet(find("batch")), (std::set<std::string>{kept}));
    // And once restored, a note deleted in the batch is found again.
    ASSERT_TRUE(db->restoreNote(owner, trashed).value());
    EXPECT_EQ(find("mango"), std::vector<std::string>{trashed});
    EXPECT_EQ(searchIndexCheck(dir.path / "quibd.db"), "ok");
}

TEST_P(Search, AnUnchangedUpdateOnlyWhileTheNoteIsAsSeen) {
    const std::string id = add("first");
    const auto seen = db->noteOf(owner, id).value()->updatedMicros;
    ASSERT_TRUE(db->updateNote(owner, id, "second", clock += 1000, "test").value());
    EXPECT_FALSE(db->updateUnchangedNote(owner, id, "third", seen, clock += 1000, "test").value());
    EXPECT_EQ(db->noteOf(owner, id).value()->body, "second");
    EXPECT_FALSE(db->noteOf(owner + 1000, id).value().has_value());
}

TEST_P(Search, PagesOfTheListingFollowItsOrderBothWays) {
    std::vector<std::string> ids; // newest first, as listed
    for (int i = 0; i < 7; ++i)
        ids.insert(ids.begin(), add("note " + std::to_string(i)));
    // Two notes changed at the same moment keep an order too.
    clock -= 1000;
    ids.insert(ids.begin(), add("same time"));

    std::vector<std::string> walked;
    std::optional<notePlace> from;
    for (;;) {
        std::vector<placedNote> page;
        std::vector<std::string> keep;
        ASSERT_TRUE(db->listNotesFrom(owner, from, listSide::older, 3, [&](const placedNote& n) {
                          keep.emplace_back(n.note.id);
                          page.push_back({{}, n.place});
                          return true;
                      }).has_value());
        if (page.empty()) break;
        walked.insert(walked.end(), keep.begin(), keep.end());
        from = page.back().place;
    }
    EXPECT_EQ(walked, ids);

    // Newer than the sixth: the five before it, nearest first.
    std::vector<notePlace> places;
    ASSERT_TRUE(
        db->listNotesFrom(owner, std::nullopt, listSide::older, 8, [&](const placedNote& n) {
              places.push_back(n.place);
              return true;
          }).has_value());
    std::vector<std::string> newer;
    ASSERT_TRUE(db->listNotesFrom(owner, places[5], listSide::newer, 10, [&](const placedNote& n) {
                      newer.emplace_back(n.note.id);
                      return true;
                  }).has_value());
    EXPECT_EQ(newer, (std::vector<std::string>{ids[4], ids[3], ids[2], ids[1], ids[0]}));
}

INSTANTIATE_TEST_SUITE_P(Stores, Search, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

// The query texts themselves: every term quoted, so operators stay words.
TEST(SearchQuery, TermsAreQuotedForEachEngine) {
    struct testCase {
        std::string typed, fts5, ts;
    };
    const std::vector<testCase> cases{
        {"milk", R"("milk"*)", "'milk':*"},
        {"milk bread ", R"("milk" "bread")", "'milk' & 'bread'"},
        {"\"a phrase\" word", R"("a phrase" "word"*)", "'a phrase' & 'word':*"},
        {"NEAR AND", R"("NEAR" "AND"*)", "'NEAR' & 'AND':*"},
        {"it's a\\b", R"("it's" "a\b"*)", R"('it\'s' & 'a\\b':*)"},
        {"\"unclosed", R"("unclosed")", "'unclosed'"},
        {"a\"b\"c", R"("a" "b" "c"*)", "'a' & 'b' & 'c':*"},
        {"\x01x\ty", R"("x" "y"*)", "'x' & 'y':*"},
        {"   ", "", ""},
        {"\"\"", "", ""},
        {"milk milk \"a b\" \"a b\" milk", R"("milk" "a b" "milk"*)", "'milk' & 'a b' & 'milk':*"},
    };
    for (const testCase& c : cases) {
        const auto terms = searchTerms(c.typed);
        EXPECT_EQ(fts5Query(terms), c.fts5) << c.typed;
        EXPECT_EQ(tsQuery(terms), c.ts) << c.typed;
    }
}

} // namespace
