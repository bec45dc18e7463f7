// Each account's storage limit on every store engine: a write past it is
// refused whole, the count follows every change and deletion, and a note
// that shrinks is always taken.

#include "quibd/auth/credentials.hpp"
#include "reply.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

using namespace quib::quibd;
using namespace quib::quibd::store;
using namespace quib::quibd::auth;
using quibtest::scratchDir;
using quibtest::storeEngine;
using quibtest::t0;

namespace {

constexpr std::int64_t mib = 1 << 20;

class Quota : public ::testing::TestWithParam<storeEngine> {
  protected:
    scratchDir dir;
    std::unique_ptr<quib::quibd::store::store> db = GetParam().open(dir.path);
    std::int64_t alice = accountOf("alice");
    std::int64_t clock = t0;

    void SetUp() override { db->limitAccountBytes(mib); }

    std::int64_t accountOf(const std::string& login) {
        EXPECT_TRUE(db->createAccount(login, "x", t0).value());
        return db->credentialsFor(login).value()->accountID;
    }
    quib::result<storedNote> create(std::int64_t account, std::size_t bytes, char fill = 'a') {
        return db->createNote(account, newNoteID(), std::string(bytes, fill), clock += 1000);
    }
    static bool overQuota(const auto& outcome) {
        return !outcome && outcome.error().kind == quib::errorKind::overQuota;
    }
    std::size_t storedBy(std::int64_t account) {
        std::size_t bytes = 0;
        EXPECT_TRUE(db->listNotes(account, 1000, 1 << 30, [&](const quib::noteView& n) {
                          bytes += n.body.size();
                          return true;
                      }).has_value());
        return bytes;
    }
};

TEST_P(Quota, AWritePastTheLimitIsRefusedAndNothingOfItIsStored) {
    // What a note takes alone: nothing kept of deletions or changes.
    db->keepChanges({false, 0});
    const auto first = create(alice, 600'000);
    ASSERT_TRUE(first.has_value());
    const auto second = create(alice, 500'000);
    ASSERT_TRUE(overQuota(second));
    EXPECT_EQ(second.error().text,
              "this account's notes would take more than 1 MiB, the service's limit per "
              "account; nothing was saved. To make room, delete notes you no longer need.");
    EXPECT_EQ(storedBy(alice), 600'000u);
    // Another account has a limit of its own.
    const std::int64_t bob = accountOf("bob");
    EXPECT_TRUE(create(bob, 600'000).has_value());

    // Growing a note counts what it grows by; past the limit nothing changes.
    const std::string id = first->id;
    EXPECT_TRUE(db->updateNote(alice, id, std::string(mib, 'b'), clock += 1000, "test").value());
    EXPECT_TRUE(
        overQuota(db->updateNote(alice, id, std::string(mib + 1, 'c'), clock += 1000, "test")));
    const auto seen = db->noteOf(alice, id).value();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->body, std::string(mib, 'b'));
    EXPECT_TRUE(overQuota(db->updateUnchangedNote(alice, id, std::string(mib + 1, 'c'),
                                                  seen->updatedMicros, clock += 1000, "test")));
    // A note changed since, or gone, is still told apart from the limit.
    EXPECT_FALSE(
        db->updateUnchangedNote(alice, id, "x", seen->updatedMicros - 1, clock += 1000, "test")
            .value()
            .has_value());
    EXPECT_FALSE(
        db->updateNote(alice, newNoteID(), "x", clock += 1000, "test").value().has_value());

    // Shrinking is always taken, and frees what it gave up; so does deleting.
    EXPECT_TRUE(db->updateNote(alice, id, "short", clock += 1000, "test").value());
    const auto filler = create(alice, 1'000'000);
    ASSERT_TRUE(filler.has_value());
    EXPECT_TRUE(overQuota(create(alice, 100'000)));
    EXPECT_TRUE(db->deleteNote(alice, filler->id, clock).value());
    EXPECT_TRUE(create(alice, 100'000).has_value());
}

TEST_P(Quota, TheTrashAndTheHistoryCountUntilDeletedForGood) {
    const auto note = create(alice, 400'000);
    ASSERT_TRUE(note.has_value());
    // The replaced text is kept, and counts: 400,000 bytes beside the 300,000 now.
    ASSERT_TRUE(
        db->updateNote(alice, note->id, std::string(300'000, 'b'), clock += 1000, "test").value());
    EXPECT_TRUE(overQuota(create(alice, 400'000)));
    EXPECT_TRUE(create(alice, 300'000).has_value());
    // A deleted note still counts while it is in the trash...
    ASSERT_TRUE(db->deleteNote(alice, note->id, clock += 1000).value());
    EXPECT_TRUE(overQuota(create(alice, 100'000)));
    // ...and deleting it for good frees it, its versions with it.
    ASSERT_TRUE(db->purgeNote(alice, note->id).value());
    EXPECT_TRUE(create(alice, 700'000).has_value());
    EXPECT_TRUE(overQuota(create(alice, 100'000)));
}

TEST_P(Quota, AnAccountWithNotesCanBeRemovedAndNoLimitMeansNone) {
    ASSERT_TRUE(create(alice, 1000).has_value());
    EXPECT_TRUE(db->removeAccount("alice").value());
    db->limitAccountBytes(0);
    const std::int64_t bob = accountOf("bob");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(create(bob, 600'000).has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, Quota, ::testing::ValuesIn(quibtest::storeEngines()),
                         [](const auto& info) { return info.param.name; });

} // namespace
