// Which database a command uses when --db does not say.

#include "quibd/cli/database_location.hpp"

#include <gtest/gtest.h>

using namespace quib::quibd;
using namespace quib::quibd::cli;

namespace {

// The sources stand in order of strength: --db, QUIBD_DB, the service's value, XDG_DATA_HOME, the
// home directory. Going down the table the stronger ones are blanked, so the next one has to
// decide. A data directory gets quibd/quibd.db appended, a home directory
// .local/share/quibd/quibd.db.
TEST(DatabaseLocation, StrongestSourceFirst) {
    struct Case {
        const char* name;
        databaseSources from;
        const char* want;
    } cases[] = {
        {"--db", {"/given.db", "/env.db", "/svc.db", "/data", "/home/a"}, "/given.db"},
        {"QUIBD_DB", {"", "/env.db", "/svc.db", "/data", "/home/a"}, "/env.db"},
        {"the service's", {"", std::nullopt, "/svc.db", "/data", "/home/a"}, "/svc.db"},
        {"XDG_DATA_HOME",
         {"", std::nullopt, std::nullopt, "/data", "/home/a"},
         "/data/quibd/quibd.db"},
        {"a relative XDG_DATA_HOME is ignored",
         {"", std::nullopt, std::nullopt, "data", "/home/a"},
         "/home/a/.local/share/quibd/quibd.db"},
        {"an empty service value is none",
         {"", std::nullopt, "", "", "/home/a"},
         "/home/a/.local/share/quibd/quibd.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(databaseLocation(c.from).value(), c.want);
    }
    // With neither a data directory nor a home there is nothing to build a path from, so the
    // result is an error, not an empty path.
    EXPECT_FALSE(databaseLocation({"", std::nullopt, std::nullopt, "", ""}).has_value());
}

// QUIBD_DB='' is a mistake in a unit or a shell, not a wish for the default.
TEST(DatabaseLocation, AnEmptyQUIBD_DBIsRefusedNotPassedOver) {
    // The weaker sources are all filled in, so an error here shows that an empty variable ends the
    // search. Unset is std::nullopt, which is passed over.
    const auto chosen = databaseLocation({"", "", "/svc.db", "/data", "/home/a"});
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().text,
              "QUIBD_DB is set but empty: give it the database's path or URI, or unset it");
    // A path from --db settles the matter first, so the empty variable does no harm.
    EXPECT_EQ(databaseLocation({"/given.db", "", std::nullopt, "", ""}).value(), "/given.db");
}

// The name must match whole, comment lines don't count, indentation, export and quotes are
// dropped, and the last assignment wins: /first then /second gives /second.
TEST(DatabaseLocation, TheOptionsFileIsReadAsAShellWouldSetIt) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"QUIBD_DB=/var/lib/quibd/quibd.db\n", "/var/lib/quibd/quibd.db"},
        {"# QUIBD_DB=/not\nQUIBD_OPTIONS=\"--listen x\"\n  QUIBD_DB=\"/a b.db\"\n", "/a b.db"},
        {"export QUIBD_DB='/q.db'", "/q.db"},
        {"QUIBD_DB=/first\nQUIBD_DB=/second\n", "/second"},
        {"QUIBD_DBX=/no\nXQUIBD_DB=/no\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(assignedIn(c.text, "QUIBD_DB"), c.want);
    }
}

} // namespace
