// An import refused for the account's room before a row of it is written,
// from what its archive's entries declare; and still refused, nothing kept,
// when the texts take more than their heads let it tell.

#include "archive_builder.hpp"
#include "quibd/archive/archive_reader.hpp"
#include "quibd/service/notes_transfer.hpp"
#include "service_fixture.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

using namespace quib;
using namespace quib::quibd;
using namespace quibtest;

namespace {

// Counts the imports the store was asked to write.
struct countingStore : forwardingStore {
    using forwardingStore::forwardingStore;
    int imports = 0;
    result<quibd::store::importOutcome>
    importNotes(std::int64_t accountID, const quibd::store::importSource& next,
                const std::function<std::string()>& freshID) override {
        ++imports;
        return inner.importNotes(accountID, next, freshID);
    }
};

class ImportRoom : public serviceTest {
  protected:
    countingStore counted{*db};
    std::int64_t owner = service.accountFor("alice");

    // The account at 48 KiB of its 64 KiB.
    void SetUp() override {
        db->limitAccountBytes(64 * 1024);
        ASSERT_TRUE(db->createNote(owner, std::string(32, 'e'), std::string(48 * 1024, 'k'), clock)
                        .has_value());
    }
    result<store::importOutcome> import(const std::string& bytes) {
        auto reader = archive::archiveReader::fromMemory(bytes, settings::pageImportLimits, clock);
        if (!reader) return std::unexpected(reader.error());
        return service::importArchive(counted, owner, *reader);
    }
};

std::vector<toolEntry> notesOf(std::size_t count, std::size_t bytes) {
    std::vector<toolEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.emplace_back("n" + std::to_string(i) + ".md", std::string(bytes, char('a' + i)));
    return entries;
}

} // namespace

TEST_P(ImportRoom, AnArchiveWithoutRoomIsRefusedBeforeAnyWrite) {
    // 20 KiB of text does not fit in the 16 KiB left; 12 KiB does.
    for (const format f : {format::zip, format::storedZip, format::tar, format::tarGz}) {
        SCOPED_TRACE(static_cast<int>(f));
        counted.imports = 0;
        const auto refused = import(buildArchive(f, notesOf(4, 5 * 1024)));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, errorKind::overQuota);
        EXPECT_NE(refused.error().text.find("nothing was saved"), std::string::npos)
            << refused.error().text;
        EXPECT_EQ(counted.imports, 0);
        EXPECT_EQ(listedCount(owner), 1);
    }
    const auto fits = import(buildArchive(format::zip, notesOf(3, 4 * 1024)));
    ASSERT_TRUE(fits.has_value()) << fits.error().text;
    EXPECT_EQ(fits->added, 3);
    EXPECT_EQ(counted.imports, 1);
    EXPECT_EQ(listedCount(owner), 4);
}

TEST_P(ImportRoom, WhatTheHeadsLetThroughIsCheckedAgainAsTheNotesGoIn) {
    // The heads promise at least 4 x (4,300 - 256) bytes of text, which fits
    // in the 16 KiB left; the texts are 4 x 4,300, which does not.
    for (const format f : {format::zip, format::tar}) {
        SCOPED_TRACE(static_cast<int>(f));
        counted.imports = 0;
        const auto refused = import(buildArchive(f, notesOf(4, 4'300)));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, errorKind::overQuota) << refused.error().text;
        EXPECT_EQ(counted.imports, 1);
        EXPECT_EQ(listedCount(owner), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ImportRoom, ::testing::ValuesIn(storeEngines()),
                         [](const auto& info) { return info.param.name; });
