// Searching notes on every store engine: words, the last as a prefix,
// phrases, punctuation and other scripts; typed text that looks like query
// syntax; the index kept in step with changes; and the pages of the listing.

#include "common/text.hpp"
#include "postgres_cluster.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/store/postgres_db.hpp"
#include "quibd/store/search_query.hpp"
#include "quibd/store/search_snippet.hpp"
#include "quibd/store/work_deadline.hpp"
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
#include <stdexcept>
#include <unistd.h>

using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace quib::quibd::auth;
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

// Scripts written without spaces: a word index sees a whole run as one word,
// so their terms are found anywhere inside it, of three characters or more
// through the trigram index and shorter ones by reading the notes; and they
// combine with words, every term matching.
TEST_P(Search, TermsInsideRunsOfScriptsWrittenWithoutSpaces) {
    const std::string japanese = add("今日は天気がいいので散歩に行きます。");
    const std::string chinese = add("我昨天写了很多笔记，今天继续整理。");
    const std::string katakana = add("明日までにコードレビューのチェックをお願いします");
    const std::string thai = add("วันนี้อากาศดีมากเราไปเดินเล่นกัน");
    const std::string mixed = add("Meeting notes: 会議の議事録を共有します, then a café");
    const std::string latin = add("weather report for the meeting");

    struct testCase {
        std::string typed;
        std::set<std::string> want;
    };
    const std::vector<testCase> cases{
        {"天気", {japanese}}, // two characters, inside a run
        {"天気が", {japanese}},
        {"散歩に行", {japanese}}, // kanji and kana together
        {"いいので", {japanese}}, // kana alone
        {"気が散", {}},           // its characters, not together
        {"笔记", {chinese}},
        {"很多笔记", {chinese}},
        {"继续整理", {chinese}},
        {"天", {japanese, chinese}}, // one character: 天気, 昨天 and 今天
        {"チェック", {katakana}},
        {"レビューの", {katakana}},
        {"อากาศ", {thai}},
        {"เดินเล่น", {thai}},
        {"天気 散歩", {japanese}}, // every term must match
        {"天気 笔记", {}},
        {"散歩 笔记", {}},
        {"\"天気がいい\"", {japanese}},
        {"議事録 meeting", {mixed}}, // a run and a word
        {"議事録 CAFÉ", {mixed}},    // the word's case still folded
        {"議事録 mee", {mixed}},     // and the last word still a prefix
        {"mee 議事録", {}},          // a word before a run is finished
        {"議事録 weather", {}},
        {"議事 notes", {mixed}}, // a short run and a word
        {"議事 report", {}},
        {"議 共", {mixed}},
        {"meeting", {mixed, latin}}, // words alone as before
        {"議事録を共有します", {mixed}},
        {"録を共有", {mixed}},
    };
    for (const testCase& c : cases)
        EXPECT_EQ(asSet(find(c.typed)), c.want) << c.typed;
    // And on SQLite its accents, as for words alone.
    if (GetParam().name == "SQLite") {
        EXPECT_EQ(asSet(find("議事録 cafe")), std::set<std::string>{mixed});
    }
}

// A run found is marked in its snippet, whatever the index; more of it
// ranks first; and the result limit holds for runs as for words.
TEST_P(Search, RunsAreMarkedRankedAndLimited) {
    const std::string often = add("天気予報、天気予報、また天気予報の話");
    const std::string once = add("明日の天気予報を見てから出かけます。ほかの話も");
    std::vector<std::string> snippets;
    ASSERT_EQ(find("天気予報", &snippets), (std::vector<std::string>{often, once}));
    for (const std::string& snippet : snippets)
        EXPECT_NE(snippet.find("\x02天気予報\x03"), std::string::npos) << snippet;
    snippets.clear();
    ASSERT_EQ(asSet(find("天気", &snippets)), (std::set<std::string>{often, once}));
    for (const std::string& snippet : snippets)
        EXPECT_NE(snippet.find("\x02天気\x03"), std::string::npos) << snippet;
    snippets.clear();
    const std::string mixed = add("Plans: 天気予報 says rain, bring the Umbrella");
    ASSERT_EQ(find("天気予報 umbrella", &snippets), std::vector<std::string>{mixed});
    EXPECT_NE(snippets[0].find("\x02天気予報\x03"), std::string::npos) << snippets[0];
    EXPECT_NE(snippets[0].find("\x02Umbrella\x03"), std::string::npos) << snippets[0];

    for (int i = 0; i < 55; ++i)
        add("天気予報 " + std::to_string(i));
    EXPECT_EQ(find("天気予報").size(), 50u);
    EXPECT_EQ(find("天気").size(), 50u);
    EXPECT_EQ(find("天気 says").size(), 1u);
}

// Runs count toward a search's bounds like words, and a search of short
// runs (read in every note of the account) stops at its deadline.
TEST_P(Search, RunsAreBoundedLikeWords) {
    add("the one note 天気予報");
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += "天気" + std::to_string(i) + " ";
    const auto refused = db->searchNotes(owner, many, 50, [](const searchHit&) { return true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "search is too long");

    for (int i = 0; i < 400; ++i)
        add("note number " + std::to_string(i) + " of a long list, with nothing to find");
    const quib::quibd::store::workDeadline passed(std::chrono::nanoseconds(0));
    for (const std::string typed : {"雨", "雨 note"}) {
        const auto stopped =
            db->searchNotes(owner, typed, 50, [](const searchHit&) { return true; });
        ASSERT_FALSE(stopped.has_value()) << typed;
        EXPECT_EQ(stopped.error().kind, quib::errorKind::tooSlow) << typed;
    }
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

    // The same for runs, by either index.
    const std::string han = add("古い笔记的内容");
    ASSERT_EQ(find("笔记的"), std::vector<std::string>{han});
    ASSERT_TRUE(db->updateNote(owner, han, "新しい天気の記録", clock += 1000, "test").value());
    for (const std::string gone : {"笔记的", "笔记", "古い笔记的内容"})
        EXPECT_TRUE(find(gone).empty()) << gone;
    for (const std::string now : {"天気の記", "天気", "記録"})
        EXPECT_EQ(find(now), std::vector<std::string>{han}) << now;
    ASSERT_TRUE(db->deleteNote(owner, han, clock += 1000).value());
    EXPECT_TRUE(find("天気の記").empty());
    EXPECT_TRUE(find("天気").empty());
    ASSERT_TRUE(db->restoreNote(owner, han).value());
    EXPECT_EQ(find("天気の記"), std::vector<std::string>{han});
    ASSERT_TRUE(db->deleteNote(owner, han, clock += 1000).value());
    ASSERT_TRUE(db->purgeNote(owner, han).value());
    EXPECT_TRUE(find("天気の記").empty());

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
    const std::string hanBefore = add("以前に書いた古い記録");
    std::string kept, changed, trashed, purged, han, hanTrashed;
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
             han = add("バッチの中で書いた下書き");
             hanTrashed = add("バッチの中で消した下書き");
             step("change a run",
                  db->updateNote(owner, han, "バッチの中で直した清書", clock += 1000, "t"));
             step("change an older run",
                  db->updateNote(owner, hanBefore, "以前に書いて今直した記録", clock += 1000, "t"));
             step("delete a run", db->deleteNote(owner, hanTrashed, clock += 1000));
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
    ASSERT_EQ(steps.size(), 8u);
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
    EXPECT_EQ(find("直した清書"), std::vector<std::string>{han});
    EXPECT_EQ(find("清書"), std::vector<std::string>{han});
    EXPECT_TRUE(find("書いた下書き").empty());
    EXPECT_TRUE(find("消した下書き").empty());
    EXPECT_TRUE(find("下書き").empty());
    EXPECT_EQ(find("今直した記録"), std::vector<std::string>{hanBefore});
    EXPECT_TRUE(find("古い記録").empty());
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

// Which terms go to which index: a term holding any character of a script
// written without spaces is a run, found anywhere (so never a prefix),
// short under three characters; everything else stays a word.
TEST(SearchQuery, RunsAreTermsOfScriptsWrittenWithoutSpaces) {
    struct testCase {
        std::string typed;
        std::vector<std::string> words, runs, shortRuns;
    };
    const std::vector<testCase> cases{
        {"milk café молоко", {"milk", "café", "молоко"}, {}, {}},
        {"天気", {}, {}, {"天気"}},
        {"天気予報", {}, {"天気予報"}, {}},
        {"雨 チェック ไปเดิน", {}, {"チェック", "ไปเดิน"}, {"雨"}},
        {"ພາສາລາວ ភាសាខ្មែរ မြန်မာ", {}, {"ພາສາລາວ", "ភាសាខ្មែរ", "မြန်မာ"}, {}},
        {"人々 𠮷野家", {}, {"𠮷野家"}, {"人々"}},
        {"iPhone用 ab", {"ab"}, {"iPhone用"}, {}},
        {"\"天気 予報\" 한국어", {"한국어"}, {"天気 予報"}, {}}, // Hangul is spaced
    };
    const auto texts = [](const std::vector<searchTerm>& terms) {
        std::vector<std::string> out;
        for (const searchTerm& term : terms)
            out.push_back(term.text);
        return out;
    };
    for (const testCase& c : cases) {
        const searchPlan plan = planSearch(searchTerms(c.typed));
        EXPECT_EQ(texts(plan.words), c.words) << c.typed;
        EXPECT_EQ(texts(plan.runs), c.runs) << c.typed;
        EXPECT_EQ(texts(plan.shortRuns), c.shortRuns) << c.typed;
        for (const auto* found : {&plan.runs, &plan.shortRuns})
            for (const searchTerm& term : *found)
                EXPECT_FALSE(term.prefix) << c.typed;
    }
    const searchPlan plan = planSearch(searchTerms("天気予報 \"a\"\"b\""));
    EXPECT_EQ(trigramQuery(plan.runs), R"("天気予報")");
    EXPECT_EQ(termsJSON(planSearch(searchTerms("雨 \"x\\\"y\"")).shortRuns), R"(["雨"])");
    EXPECT_EQ(containsPattern("50%_a\\b"), R"(%50\%\_a\\b%)");
}

// The snippet of a search by runs: the first match with some text around
// it, every term marked, never cut inside a character, and no byte of the
// note passing for a mark.
TEST(SearchSnippet, AroundTheFirstMatchWithEveryTermMarked) {
    std::vector<searchTerm> terms{{"天気予報", false, false}, {"rain", false, false}};
    EXPECT_EQ(substringSnippet("明日の天気予報はRain。", terms),
              "明日の\x02天気予報\x03は\x02Rain\x03。");

    std::string long_;
    for (int i = 0; i < 1000; ++i)
        long_ += "文";
    const std::string body = long_ + "天気予報" + long_;
    const std::string snippet = substringSnippet(body, terms);
    EXPECT_TRUE(snippet.starts_with("…文")) << snippet;
    EXPECT_TRUE(snippet.ends_with("文…")) << snippet;
    EXPECT_NE(snippet.find("\x02天気予報\x03"), std::string::npos) << snippet;
    EXPECT_TRUE(quib::validUTF8(snippet));
    EXPECT_LT(snippet.size(), 400u);

    EXPECT_EQ(substringSnippet(std::string("a\x02"
                                           "b\0\x03 ",
                                           6) +
                                   "天気予報",
                               terms),
              "a b   \x02天気予報\x03");
    // A note the terms are not in as typed (an index folds more) still
    // gives its start.
    EXPECT_EQ(substringSnippet("plain text", terms), "plain text");
    EXPECT_EQ(substringSnippet(long_, terms), long_.substr(0, 240) + "…");
}

// PostgreSQL's side of schema 8: a database of schema 7 gains the trigram
// index, the extension and the rank with its notes found at once; and the
// database's owner may add the extension (it is trusted), no superuser.
quib::quibd::store::pgConnection pgAdmin(const std::string& uri) {
    auto connected = quib::quibd::store::pgConnect(uri);
    if (!connected) throw std::runtime_error(connected.error().text);
    return std::move(*connected);
}

void pgRun(PGconn* db, const std::string& sql) {
    const quib::quibd::store::pgResult done(PQexec(db, sql.c_str()));
    const auto status = PQresultStatus(done.get());
    ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(db);
}

std::vector<std::string> searchOf(quib::quibd::store::store& db, std::int64_t account,
                                  const std::string& typed) {
    std::vector<std::string> ids;
    const auto searched = db.searchNotes(account, typed, 10, [&](const searchHit& hit) {
        ids.emplace_back(hit.id);
        return true;
    });
    EXPECT_TRUE(searched.has_value()) << typed << ": " << (searched ? "" : searched.error().text);
    return ids;
}

TEST(SearchSchema, PostgreSQLMigratesToTheTrigramIndex) {
    ASSERT_TRUE(quibtest::setUpSodium());
    const std::string uri = quibtest::freshPostgresDatabase();
    const std::string kept = newNoteID(), changed = newNoteID();
    std::int64_t alice = 0;
    {
        auto db = openStore(uri, whenMissing::create).value();
        ASSERT_TRUE(db->createAccount("alice", "x", 1).value());
        alice = db->credentialsFor("alice").value()->accountID;
        ASSERT_TRUE(db->createNote(alice, kept, "今日は天気がいいので散歩に行きます", 2));
        ASSERT_TRUE(db->createNote(alice, changed, "วันนี้อากาศดีมาก", 3));
    }
    {
        const auto admin = pgAdmin(uri);
        pgRun(admin.get(), "DROP INDEX notes_by_trigrams; DROP FUNCTION quibd_substring_rank; "
                           "DROP EXTENSION pg_trgm; DROP TABLE imports; "
                           "ALTER TABLE notes DROP COLUMN import_id; "
                           "UPDATE quibd_schema SET version = 7");
    }
    auto db = openStore(uri, whenMissing::create);
    ASSERT_TRUE(db.has_value()) << db.error().text;
    EXPECT_EQ(searchOf(**db, alice, "散歩に行"), std::vector<std::string>{kept});
    EXPECT_EQ(searchOf(**db, alice, "天気"), std::vector<std::string>{kept});
    EXPECT_EQ(searchOf(**db, alice, "อากาศ"), std::vector<std::string>{changed});
    ASSERT_TRUE((*db)->updateNote(alice, changed, "新しい天気の記録", 4, "test").value());
    EXPECT_TRUE(searchOf(**db, alice, "อากาศ").empty());
    EXPECT_EQ(searchOf(**db, alice, "天気の記"), std::vector<std::string>{changed});
    const auto admin = pgAdmin(uri);
    const quib::quibd::store::pgResult indexed(
        PQexec(admin.get(), "SELECT count(*) FROM pg_indexes WHERE indexname = "
                            "'notes_by_trigrams' AND indexdef LIKE '%gin_trgm_ops%'"));
    ASSERT_EQ(PQresultStatus(indexed.get()), PGRES_TUPLES_OK);
    EXPECT_STREQ(PQgetvalue(indexed.get(), 0, 0), "1");
}

TEST(SearchSchema, PostgreSQLOwnerAddsTheExtensionAnotherRoleIsToldWhoCan) {
    ASSERT_TRUE(quibtest::setUpSodium());
    const std::string admin = quibtest::freshPostgresDatabase();
    const std::string name = "owner_" + std::to_string(::getpid());
    {
        const auto db = pgAdmin(admin);
        pgRun(db.get(), "CREATE ROLE " + name + " LOGIN");
        pgRun(db.get(), "CREATE DATABASE " + name + " OWNER " + name);
    }
    // The run's URI names its superuser and a database: the same cluster,
    // as the owner of its own database.
    const std::size_t at = admin.find('@'), slash = admin.find('/', at), query = admin.find('?');
    const std::string owned =
        "postgresql://" + name + admin.substr(at, slash - at + 1) + name + admin.substr(query);
    {
        auto db = openStore(owned, whenMissing::create);
        ASSERT_TRUE(db.has_value()) << db.error().text;
        ASSERT_TRUE((*db)->createAccount("alice", "x", 1).value());
        const std::int64_t alice = (*db)->credentialsFor("alice").value()->accountID;
        const std::string id = newNoteID();
        ASSERT_TRUE((*db)->createNote(alice, id, "明日までにコードレビューのチェック", 2));
        EXPECT_EQ(searchOf(**db, alice, "チェック"), std::vector<std::string>{id});
    }
    const auto db = pgAdmin(admin);
    pgRun(db.get(), "DROP DATABASE " + name + " WITH (FORCE)");

    // A role that may make tables but not add the extension is told who can,
    // and is served once they have.
    pgRun(db.get(), "GRANT CREATE ON SCHEMA public TO " + name);
    const std::string guest = "postgresql://" + name + admin.substr(at);
    const auto refused = openStore(guest, whenMissing::create);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find("search needs the extension pg_trgm, which this role may "
                                        "not add: run \"CREATE EXTENSION pg_trgm;\" in database"),
              std::string::npos)
        << refused.error().text;
    pgRun(db.get(), "CREATE EXTENSION pg_trgm");
    {
        auto served = openStore(guest, whenMissing::create);
        EXPECT_TRUE(served.has_value()) << served.error().text;
    }
    pgRun(db.get(), "DROP OWNED BY " + name + " CASCADE");
    pgRun(db.get(), "DROP ROLE " + name);
}

} // namespace
