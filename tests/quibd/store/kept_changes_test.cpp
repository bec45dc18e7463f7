// What the store keeps of deletions and changes, on every engine: the
// trash (gone from every listing at once, restored as it was, purged after
// its time), the versions a change replaced, and notes taken out (export)
// and brought in (import, all of it or nothing).

#include "quibd/auth/credentials.hpp"
#include "quibd/service/purge.hpp"
#include "quibd/store/fresh_id.hpp"
#include "reply.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace quib::quibd::auth;
using namespace quib::quibd::service;
using quibtest::scratchDir;
using quibtest::storeEngine;
using quibtest::t0;

namespace {

constexpr std::int64_t day = 86'400'000'000;

class KeptChanges : public quibtest::storeTest {
  protected:
    std::vector<std::string> listed(std::int64_t account = 0) {
        std::vector<std::string> ids;
        EXPECT_TRUE(
            db->listNotes(account ? account : owner, 1000, 1 << 30, [&](const quib::noteView& n) {
                  ids.emplace_back(n.id);
                  return true;
              }).has_value());
        return ids;
    }
    std::vector<std::string> pageListed() {
        std::vector<std::string> ids;
        EXPECT_TRUE(
            db->listNotesFrom(owner, std::nullopt, listSide::older, 100, [&](const placedNote& n) {
                  ids.emplace_back(n.note.id);
                  return true;
              }).has_value());
        return ids;
    }
    std::vector<std::string> found(const std::string& typed) {
        std::vector<std::string> ids;
        EXPECT_TRUE(db->searchNotes(owner, typed, 50, [&](const searchHit& h) {
                          ids.emplace_back(h.id);
                          return true;
                      }).has_value());
        return ids;
    }
    std::vector<std::pair<std::string, std::int64_t>> trash() {
        std::vector<std::pair<std::string, std::int64_t>> ids;
        EXPECT_TRUE(db->trashOf(owner, 100, 100, [&](const trashedNote& n) {
                          ids.emplace_back(n.id, n.deletedMicros);
                          return true;
                      }).has_value());
        return ids;
    }
    std::vector<std::string> versionTexts(const std::string& id) {
        std::vector<std::string> texts;
        const std::vector<versionSummary> versions = db->versionsOf(owner, id).value();
        for (const versionSummary& v : versions)
            texts.push_back(db->versionOf(owner, id, v.number).value().value().body);
        return texts;
    }
    std::vector<quib::noteView> exported(std::vector<storedNote>& keep, std::int64_t account) {
        keep.clear();
        EXPECT_TRUE(db->exportNotes(account, [&](const quib::noteView& n) {
                          keep.push_back({std::string(n.id), std::string(n.body), n.createdMicros,
                                          n.updatedMicros});
                          return true;
                      }).has_value());
        std::vector<quib::noteView> views;
        for (const storedNote& n : keep)
            views.push_back(viewOf(n));
        return views;
    }
};

TEST_P(KeptChanges, ADeletedNoteLeavesEveryListingAndComesBackAsItWas) {
    const std::string kept = add("kept apples");
    const std::string gone = add("deleted apples\nsecond line");
    const storedNote before = db->noteOf(owner, gone).value().value();

    ASSERT_TRUE(db->deleteNote(owner, gone, clock += day).value());
    const std::int64_t deletedAt = clock;
    EXPECT_EQ(listed(), std::vector<std::string>{kept});
    EXPECT_EQ(pageListed(), std::vector<std::string>{kept});
    EXPECT_EQ(found("apples"), std::vector<std::string>{kept});
    EXPECT_FALSE(db->noteOf(owner, gone).value().has_value());
    // The API's view of it is the same as of a note removed for good.
    EXPECT_FALSE(db->updateNote(owner, gone, "x", clock += 1000, "test").value().has_value());
    EXPECT_FALSE(db->deleteNote(owner, gone, clock += 1000).value());
    // Its ID stays taken while it waits in the trash.
    const auto clash = db->createNote(owner, gone, "another", clock += 1000);
    ASSERT_FALSE(clash.has_value());
    EXPECT_EQ(clash.error().kind, quib::errorKind::conflict);

    // In the trash, newest deletion first, with when; nobody else's.
    const std::string later = add("deleted later");
    ASSERT_TRUE(db->deleteNote(owner, later, clock += 1000).value());
    const auto inTrash = trash();
    ASSERT_EQ(inTrash.size(), 2u);
    EXPECT_EQ(inTrash[0].first, later);
    EXPECT_EQ(inTrash[1], std::make_pair(gone, deletedAt));
    const std::int64_t bob = accountOf("bob");
    EXPECT_FALSE(db->restoreNote(bob, gone).value());
    EXPECT_FALSE(db->purgeNote(bob, gone).value());
    EXPECT_FALSE(db->trashedNoteOf(bob, gone).value().has_value());
    const auto shown = db->trashedNoteOf(owner, gone).value();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->note.body, before.body);
    EXPECT_EQ(shown->deletedMicros, deletedAt);

    // Restored: ID, text and times as they were, found again everywhere.
    ASSERT_TRUE(db->restoreNote(owner, gone).value());
    EXPECT_FALSE(db->restoreNote(owner, gone).value());
    const storedNote after = db->noteOf(owner, gone).value().value();
    EXPECT_EQ(after.body, before.body);
    EXPECT_EQ(after.createdMicros, before.createdMicros);
    EXPECT_EQ(after.updatedMicros, before.updatedMicros);
    EXPECT_EQ(listed(), (std::vector<std::string>{gone, kept}));
    EXPECT_EQ(found("deleted"), std::vector<std::string>{gone});
    // A live note is never deleted for good from the trash's buttons.
    EXPECT_FALSE(db->purgeNote(owner, gone).value());
    EXPECT_TRUE(db->noteOf(owner, gone).value().has_value());
}

TEST_P(KeptChanges, TheTrashIsPurgedAfterItsTimeAndOnRequest) {
    std::vector<std::string> old;
    for (int i = 0; i < 5; ++i) {
        old.push_back(add("old " + std::to_string(i)));
        ASSERT_TRUE(db->deleteNote(owner, old.back(), clock += 1000).value());
    }
    const std::int64_t cutoff = clock + 1;
    const std::string recent = add("recent");
    ASSERT_TRUE(db->deleteNote(owner, recent, clock += day).value());
    // Versions replaced before the cutoff go too; later ones stay.
    const std::string live = add("v1");
    ASSERT_TRUE(db->updateNote(owner, live, "v2", cutoff - 10, "test").value());
    ASSERT_TRUE(db->updateNote(owner, live, "v3", clock += day, "test").value());

    // A batch at a time, nothing newer than the cutoff.
    EXPECT_EQ(db->purgeBefore(cutoff, 2).value(), 3); // two notes, one version
    EXPECT_EQ(trash().size(), 4u);
    EXPECT_EQ(versionTexts(live), std::vector<std::string>{"v2"});
    EXPECT_EQ(db->purgeBefore(cutoff, 100).value(), 3);
    EXPECT_EQ(db->purgeBefore(cutoff, 100).value(), 0);
    ASSERT_EQ(trash().size(), 1u);
    EXPECT_EQ(trash()[0].first, recent);
    // A purged note's ID is free again; the live note was never touched.
    EXPECT_TRUE(db->createNote(owner, old[0], "new", clock += 1000).has_value());
    EXPECT_EQ(db->noteOf(owner, live).value()->body, "v3");

    // Emptied on request, one account's only.
    const std::int64_t bob = accountOf("bob");
    const std::string bobs = add("bob's", bob);
    ASSERT_TRUE(db->deleteNote(bob, bobs, clock += 1000).value());
    ASSERT_TRUE(db->deleteNote(owner, live, clock += 1000).value());
    EXPECT_EQ(db->emptyTrash(owner).value(), 2);
    EXPECT_TRUE(trash().empty());
    EXPECT_TRUE(db->trashedNoteOf(bob, bobs).value().has_value());
}

TEST_P(KeptChanges, APurgeRoundGoesOnInBatchesUntilNothingIsLeftOrItIsStopped) {
    constexpr std::int64_t keep = 30 * day;
    for (int i = 0; i < 1100; ++i)
        ASSERT_TRUE(db->deleteNote(owner, add("old"), clock + 1).value());
    ASSERT_TRUE(db->deleteNote(owner, add("recent"), clock + 20 * day).value());
    const std::int64_t now = clock + keep + 10 * day; // the 1,100 are past their time
    const purgeSchedule schedule{keep, 500};
    // Stopped after its first batch.
    int pauses = 0;
    auto stopped = purgeExpired(*db, now, schedule, [&](std::chrono::milliseconds) {
        ++pauses;
        return false;
    });
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, 500);
    EXPECT_EQ(pauses, 1);
    // Then on to the end, a pause between batches.
    pauses = 0;
    auto rest = purgeExpired(*db, now, schedule, [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause, schedule.pause);
        ++pauses;
        return true;
    });
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, 600);
    EXPECT_EQ(pauses, 1);
    ASSERT_EQ(trash().size(), 1u);
}

TEST_P(KeptChanges, WithTheTrashOffADeletionIsForGood) {
    db->keepChanges({false, 50});
    const std::string id = add("gone at once");
    ASSERT_TRUE(db->deleteNote(owner, id, clock += 1000).value());
    EXPECT_TRUE(trash().empty());
    EXPECT_TRUE(db->createNote(owner, id, "the ID is free", clock += 1000).has_value());
}

TEST_P(KeptChanges, EveryChangeKeepsWhatItReplacedWithinItsBound) {
    db->keepChanges({true, 3});
    const std::string id = add("one");
    ASSERT_TRUE(db->updateNote(owner, id, "two", clock += 1000, "laptop").value());
    const std::int64_t seen = db->noteOf(owner, id).value()->updatedMicros;
    ASSERT_TRUE(
        db->updateUnchangedNote(owner, id, "three", seen, clock += 1000, "browser").value());
    // The same text again keeps nothing; a refused change keeps nothing.
    ASSERT_TRUE(db->updateNote(owner, id, "three", clock += 1000, "laptop").value());
    EXPECT_FALSE(db->updateUnchangedNote(owner, id, "never", seen, clock += 1000, "browser")
                     .value()
                     .has_value());

    const auto versions = db->versionsOf(owner, id).value();
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].author, "browser");
    EXPECT_EQ(versions[1].author, "laptop");
    EXPECT_EQ(versions[0].bytes, 3);
    EXPECT_GT(versions[0].replacedMicros, versions[1].replacedMicros);
    EXPECT_EQ(versionTexts(id), (std::vector<std::string>{"two", "one"}));

    // Bounded: the oldest go first.
    for (const char* text : {"four", "five", "six"})
        ASSERT_TRUE(db->updateNote(owner, id, text, clock += 1000, "laptop").value());
    EXPECT_EQ(versionTexts(id), (std::vector<std::string>{"five", "four", "three"}));

    // A version is its note's and its account's only.
    const std::int64_t number = versions[0].number;
    const std::int64_t bob = accountOf("bob");
    EXPECT_FALSE(db->versionOf(bob, id, number).value().has_value());
    const std::string other = add("other");
    EXPECT_FALSE(db->versionOf(owner, other, db->versionsOf(owner, id).value()[0].number)
                     .value()
                     .has_value());
    EXPECT_TRUE(db->versionsOf(bob, id).value().empty());

    // Deleted for good, its versions go with it.
    ASSERT_TRUE(db->deleteNote(owner, id, clock += 1000).value());
    ASSERT_TRUE(db->purgeNote(owner, id).value());
    EXPECT_TRUE(db->versionsOf(owner, id).value().empty());

    // Without history, nothing is kept.
    db->keepChanges({true, 0});
    ASSERT_TRUE(db->updateNote(owner, other, "changed", clock += 1000, "laptop").value());
    EXPECT_TRUE(db->versionsOf(owner, other).value().empty());
}

TEST_P(KeptChanges, ExportReadsEveryLiveNoteInBatchesInTheListingsOrder) {
    std::vector<std::string> ids;
    for (int i = 0; i < 600; ++i)
        ids.push_back(add("note " + std::to_string(i)));
    ASSERT_TRUE(db->deleteNote(owner, ids[7], clock += 1000).value());
    const std::int64_t bob = accountOf("bob");
    add("bob's", bob);

    std::vector<storedNote> keep;
    const auto views = exported(keep, owner);
    ASSERT_EQ(views.size(), 599u);
    // In the listing's order, newest first, past the deleted one.
    EXPECT_EQ(views[0].id, ids[599]);
    EXPECT_EQ(views[591].id, ids[8]);
    EXPECT_EQ(views[592].id, ids[6]);
    EXPECT_EQ(views.back().body, "note 0");

    // The visitor can stop it.
    int seen = 0;
    ASSERT_TRUE(db->exportNotes(owner, [&](const quib::noteView&) { return ++seen < 3; }));
    EXPECT_EQ(seen, 3);
}

// Notes changed, deleted and added while an export runs, between its
// batches: it holds every note it began with, once each, as it was then.
TEST_P(KeptChanges, AnExportReadsTheAccountAsItStoodWhenItBegan) {
    constexpr int count = 2'500; // three batches
    std::vector<std::string> ids;
    std::size_t at = 0;
    const auto imported = db->importNotes(
        owner,
        [&]() -> quib::result<std::optional<noteToImport>> {
            if (at == count) return std::nullopt;
            ids.push_back(newNoteID());
            const auto micros = static_cast<std::int64_t>(1'000 + at);
            return noteToImport{ids.back(), "note " + std::to_string(at++), micros, micros};
        },
        newNoteID);
    ASSERT_TRUE(imported.has_value()) << imported.error().text;
    ASSERT_EQ(imported->added, count);

    std::map<std::string, std::string> archived;
    int visits = 0;
    bool duplicate = false;
    const auto done = db->exportNotes(owner, [&](const quib::noteView& n) {
        if (visits++ == 0) {
            // The oldest (the last batch's), one of the second batch's and
            // a new one move to the listing's start; one leaves it.
            EXPECT_TRUE(db->updateNote(owner, ids[0], "changed", clock += 1000, "test").value());
            EXPECT_TRUE(db->updateNote(owner, ids[1200], "changed", clock += 1000, "test").value());
            EXPECT_TRUE(db->deleteNote(owner, ids[1000], clock += 1000).value());
            add("added during the export");
        }
        duplicate = duplicate || archived.contains(std::string(n.id));
        archived[std::string(n.id)] = std::string(n.body);
        return true;
    });
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(visits, count);
    ASSERT_EQ(archived.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(archived[ids[static_cast<std::size_t>(i)]], "note " + std::to_string(i)) << i;
    // The changes were made, and the next export sees them.
    EXPECT_EQ(db->noteOf(owner, ids[0]).value()->body, "changed");
    std::vector<storedNote> keep;
    EXPECT_EQ(exported(keep, owner).size(), static_cast<std::size_t>(count));
}

TEST_P(KeptChanges, ImportIsAllOrNothingSkipsWhatItHoldsAndRenamesClashes) {
    const std::string mine = add("mine as it is");
    const std::int64_t bob = accountOf("bob");
    const std::string bobs = add("bob's own", bob);
    const std::string fresh = newNoteID();
    std::vector<noteToImport> notes{
        {mine, "mine as it is", 1, 2},      // held already: skipped
        {fresh, "new with its ID", 10, 20}, // free: kept
        {bobs, "someone else's ID", 3, 4},  // taken: a new ID
        {std::nullopt, "no ID", 5, 5},      // a plain file: a new ID
        {mine, "mine, other text", 6, 7},   // taken by other text: a new ID
    };
    auto source = [&](std::size_t failAt) {
        return [&notes, failAt,
                at = std::size_t{0}]() mutable -> quib::result<std::optional<noteToImport>> {
            if (at == failAt) return quib::fail("not UTF-8");
            if (at == notes.size()) return std::nullopt;
            return notes[at++];
        };
    };
    // Refused midway: nothing of it stays.
    const auto refused = db->importNotes(owner, source(3), newNoteID);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "not UTF-8");
    EXPECT_EQ(listed(), std::vector<std::string>{mine});

    const auto done = db->importNotes(owner, source(99), newNoteID);
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(done->added, 2);
    EXPECT_EQ(done->renamed, 2);
    EXPECT_EQ(done->skipped, 1);
    const auto kept = db->noteOf(owner, fresh).value();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->body, "new with its ID");
    EXPECT_EQ(kept->createdMicros, 10);
    EXPECT_EQ(kept->updatedMicros, 20);
    EXPECT_EQ(db->noteOf(bob, bobs).value()->body, "bob's own");
    EXPECT_EQ(db->noteOf(owner, mine).value()->body, "mine as it is");
    EXPECT_EQ(listed().size(), 5u);
    // The same again changes nothing, the notes given new IDs included.
    const auto again = db->importNotes(owner, source(99), newNoteID);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->added + again->renamed, 0);
    EXPECT_EQ(again->skipped, 5);
    EXPECT_EQ(listed().size(), 5u);
    const auto renamed = found("someone");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_NE(renamed[0], bobs);

    // Past the account's limit: nothing of it.
    db->limitAccountBytes(1000);
    std::vector<noteToImport> big{{std::nullopt, "fits", 1, 1},
                                  {std::nullopt, std::string(2000, 'x'), 1, 1}};
    std::size_t at = 0;
    const auto over = db->importNotes(
        owner,
        [&]() -> quib::result<std::optional<noteToImport>> {
            if (at == big.size()) return std::nullopt;
            return big[at++];
        },
        newNoteID);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, quib::errorKind::overQuota);
    EXPECT_EQ(listed().size(), 5u);
}

// A note that needs a new ID draws again while its draws are taken, as
// often as any other write whose random ID clashed, and then gives up with
// nothing of the import kept.
TEST_P(KeptChanges, ImportDrawsAgainWhileItsNewIDsAreTaken) {
    const std::string mine = add("mine");
    struct drawCase {
        int takenDraws;
        bool imported;
    };
    for (const drawCase c : {drawCase{1, true}, drawCase{idClashAttempts - 1, true},
                             drawCase{idClashAttempts, false}}) {
        SCOPED_TRACE(c.takenDraws);
        const std::vector<std::string> before = listed();
        const std::string free = newNoteID();
        int draws = 0;
        auto draw = [&] { return ++draws <= c.takenDraws ? mine : free; };
        bool given = false;
        const auto done = db->importNotes(
            owner,
            [&]() -> quib::result<std::optional<noteToImport>> {
                if (given) return std::nullopt;
                given = true;
                return noteToImport{std::nullopt, "needs an ID " + free, 1, 1};
            },
            draw);
        if (c.imported) {
            ASSERT_TRUE(done.has_value()) << done.error().text;
            EXPECT_EQ(done->added, 1);
            EXPECT_EQ(draws, c.takenDraws + 1);
            EXPECT_EQ(db->noteOf(owner, free).value()->body, "needs an ID " + free);
            EXPECT_EQ(listed().size(), before.size() + 1);
        } else {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().text, "could not find a free note ID");
            EXPECT_EQ(done.error().kind, quib::errorKind::failure);
            EXPECT_EQ(draws, idClashAttempts);
            EXPECT_EQ(listed(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, KeptChanges, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

} // namespace
