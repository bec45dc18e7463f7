// An import is written in slices and staged: its notes are shown nowhere
// until its end, yet count toward the account's limit from the first slice;
// one that fails, or is cut off and swept at the next start, leaves nothing
// and gives its bytes back.

#include "quibd/auth/credentials.hpp"
#include "quibd/store/store.hpp"
#include "store_fixture.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace quib::quibd;
using namespace quib::quibd::store;
using quib::quibd::auth::newNoteID;

namespace {

constexpr std::int64_t mib = std::int64_t{1} << 20;
constexpr std::int64_t limit = 16 * mib;

// Notes of 5 MiB: a slice is read ahead up to 8 MiB, so by the third note
// asked for, at least one slice is written.
noteToImport bigNote(const std::string& id) {
    return {id, "staged " + id + " " + std::string(5 * mib, 'x'), 1, 2};
}

class StagedImport : public quibtest::storeTest {
  protected:
    StagedImport() { db->limitAccountBytes(limit); }

    std::size_t listedCount() {
        std::size_t n = 0;
        EXPECT_TRUE(db->listNotes(owner, 1000, 1 << 30, [&](const quib::noteView&) {
                          ++n;
                          return true;
                      }).has_value());
        return n;
    }

    // Everything a caller could see of the note `id` and of the account's
    // notes, as a list of what showed it.
    std::vector<std::string> whereSeen(const std::string& id) {
        std::vector<std::string> seen;
        if (db->noteOf(owner, id).value().has_value()) seen.emplace_back("noteOf");
        if (listedCount() != 0) seen.emplace_back("listNotes");
        std::size_t paged = 0;
        EXPECT_TRUE(
            db->listNotesFrom(owner, std::nullopt, listSide::older, 100, [&](const placedNote&) {
                  ++paged;
                  return true;
              }).has_value());
        if (paged != 0) seen.emplace_back("listNotesFrom");
        for (const std::string& typed : {std::string("staged"), id}) {
            std::size_t hits = 0;
            EXPECT_TRUE(db->searchNotes(owner, typed, 50, [&](const searchHit&) {
                              ++hits;
                              return true;
                          }).has_value());
            if (hits != 0) seen.push_back("search " + typed);
        }
        std::size_t exported = 0;
        EXPECT_TRUE(db->exportNotes(owner, [&](const quib::noteView&) {
                          ++exported;
                          return true;
                      }).has_value());
        if (exported != 0) seen.emplace_back("export");
        if (db->updateNote(owner, id, "changed", 5, "test").value().has_value())
            seen.emplace_back("updateNote");
        if (db->deleteNote(owner, id, 6).value()) seen.emplace_back("deleteNote");
        std::size_t trashed = 0;
        EXPECT_TRUE(db->trashOf(owner, 100, 100, [&](const trashedNote&) {
                          ++trashed;
                          return true;
                      }).has_value());
        if (trashed != 0) seen.emplace_back("trash");
        return seen;
    }

    // Whether a note of `bytes` fits in the account now.
    bool fits(std::int64_t bytes) {
        const std::string id = newNoteID();
        auto made =
            db->createNote(owner, id, std::string(static_cast<std::size_t>(bytes), 'y'), ++clock);
        if (!made) {
            EXPECT_EQ(made.error().kind, quib::errorKind::overQuota) << made.error().text;
            return false;
        }
        EXPECT_TRUE(db->deleteNote(owner, id, ++clock).value());
        EXPECT_TRUE(db->purgeNote(owner, id).value());
        return true;
    }
};

TEST_P(StagedImport, ItsNotesAreUnseenUntilItsEndYetCountTowardTheLimit) {
    const std::vector<std::string> ids{newNoteID(), newNoteID(), newNoteID()};
    std::vector<std::string> seenMidway{"not asked"};
    bool fitMidway = true;
    std::size_t at = 0;
    const auto done = db->importNotes(
        owner,
        [&]() -> quib::result<std::optional<noteToImport>> {
            if (at == 2) {
                seenMidway = whereSeen(ids[0]);
                // 5 MiB staged at least: 12 more would pass the 16.
                fitMidway = fits(12 * mib);
            }
            if (at == ids.size()) return std::nullopt;
            return bigNote(ids[at++]);
        },
        newNoteID);
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(done->added, 3);
    EXPECT_EQ(seenMidway, std::vector<std::string>{});
    EXPECT_FALSE(fitMidway);
    EXPECT_EQ(listedCount(), 3U);
    EXPECT_EQ(db->noteOf(owner, ids[1]).value().value().body, bigNote(ids[1]).body);
}

// Refused midway by a bad entry, or by the limit at its end: nothing of it
// stays, and its bytes are the account's again.
TEST_P(StagedImport, AFailedImportLeavesNothingAndGivesItsBytesBack) {
    struct failureCase {
        std::string what;
        std::size_t notes;  // 5 MiB each
        std::size_t failAt; // the entry that is refused; past `notes` for none
        quib::errorKind kind;
    };
    for (const failureCase& c :
         {failureCase{"a bad entry midway", 3, 2, quib::errorKind::refused},
          failureCase{"over the limit", 4, 99, quib::errorKind::overQuota}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.notes; ++i)
            ids.push_back(newNoteID());
        std::size_t at = 0;
        const auto failed = db->importNotes(
            owner,
            [&]() -> quib::result<std::optional<noteToImport>> {
                if (at == c.failAt) return quib::fail("not UTF-8", quib::errorKind::refused);
                if (at == ids.size()) return std::nullopt;
                return bigNote(ids[at++]);
            },
            newNoteID);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(whereSeen(ids[0]), std::vector<std::string>{});
        EXPECT_TRUE(fits(limit - mib));
        // Its IDs are free again: the same notes import whole.
        ids.resize(3);
        at = 0;
        const auto again = db->importNotes(
            owner,
            [&]() -> quib::result<std::optional<noteToImport>> {
                if (at == ids.size()) return std::nullopt;
                return bigNote(ids[at++]);
            },
            newNoteID);
        ASSERT_TRUE(again.has_value()) << again.error().text;
        EXPECT_EQ(again->added, 3);
        for (const std::string& id : ids) {
            EXPECT_TRUE(db->deleteNote(owner, id, ++clock).value());
            EXPECT_TRUE(db->purgeNote(owner, id).value());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StagedImport, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

// An import cut off midway (its process gone) is swept by the next start:
// a second store on the same file stands for the service started again.
TEST(StagedImportSQLite, AnInterruptedImportLeavesNothingAfterTheStartsSweep) {
    ASSERT_TRUE(quibtest::setUpSodium());
    quibtest::scratchDir dir;
    const std::string path = (dir.path / "quibd.db").string();
    auto first = openStore(path, whenMissing::create).value();
    ASSERT_TRUE(first->createAccount("alice", "x", 1).value());
    const std::int64_t alice = first->credentialsFor("alice").value()->accountID;
    first->limitAccountBytes(limit);

    std::mutex m;
    std::condition_variable changed;
    bool midway = false;
    bool goOn = false;
    const std::vector<std::string> ids{newNoteID(), newNoteID(), newNoteID()};
    std::thread importing([&] {
        std::size_t at = 0;
        const auto cut = first->importNotes(
            alice,
            [&]() -> quib::result<std::optional<noteToImport>> {
                if (at == 2) {
                    std::unique_lock lock(m);
                    midway = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return goOn; });
                    return quib::fail("cut off");
                }
                return bigNote(ids[at++]);
            },
            newNoteID);
        EXPECT_FALSE(cut.has_value());
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return midway; }));
    }
    auto restarted = openStore(path, whenMissing::create).value();
    restarted->limitAccountBytes(limit);
    // Staged, unseen, but still holding its bytes until swept.
    EXPECT_FALSE(restarted->noteOf(alice, ids[0]).value().has_value());
    EXPECT_FALSE(restarted->createNote(alice, newNoteID(), std::string(12 * mib, 'y'), 5));
    ASSERT_TRUE(restarted->dropStaleImports());
    const std::string after = newNoteID();
    EXPECT_TRUE(restarted->createNote(alice, after, std::string(12 * mib, 'y'), 6));
    {
        std::lock_guard lock(m);
        goOn = true;
        changed.notify_all();
    }
    importing.join();
    std::size_t listed = 0;
    ASSERT_TRUE(restarted->listNotes(alice, 100, 1 << 30, [&](const quib::noteView& n) {
        EXPECT_EQ(n.id, after);
        ++listed;
        return true;
    }));
    EXPECT_EQ(listed, 1U);
}

} // namespace
