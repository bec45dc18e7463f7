/*
 * Checks where the access token is kept, how it is read and how it is saved, by calling the
 * account functions directly. They take the location from HOME, so the fixture sets that variable
 * for each test and several tests change it again midway. Files, links and permissions are then
 * inspected on disk. As HOME belongs to the whole process, tests that change it must not run at
 * the same time in one process.
 */
#include "quib/account.hpp"
#include "run_quib.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

using namespace quib;
namespace fs = std::filesystem;

namespace {

// Points HOME at a scratch directory for one test and puts it back afterwards.
struct TokenStore : ::testing::Test {
    quibtest::sandbox box;
    // Empty when HOME was not set at all, which is not the same as HOME set to an empty string.
    std::optional<std::string> savedHome;
    // Built from box.home, so box has to be declared before it.
    fs::path tokenFile = box.home / ".config" / "quib" / "token";

    // The old value is copied before HOME changes, because the pointer from getenv may not stay
    // valid after setenv.
    TokenStore() {
        if (const char* home = std::getenv("HOME")) savedHome = home;
        setHome(box.home.string());
    }
    // Runs after a failed assertion too, so a later test does not inherit a scratch HOME.
    ~TokenStore() override {
        if (savedHome)
            ::setenv("HOME", savedHome->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    // No value removes the variable; the 1 passed to setenv lets it replace an existing one.
    static void setHome(const std::optional<std::string>& home) {
        if (home)
            ::setenv("HOME", home->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
};

// Lists one directory, without descending, so a test can show that saving left no extra file
// there. Throws if the directory does not exist.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// The path is worked out from the text of HOME. Unset and empty both give no path; otherwise
// doubled slashes, "." and ".." are resolved: "/a/./b/../c" becomes "/a/c", ".." above the root is
// dropped, and a relative "a/../.." stays as "..".
TEST_F(TokenStore, PathIsHomeJoinedAndCleaned) {
    struct Case {
        std::optional<std::string> home;
        std::string want;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"/home/a", "/home/a/.config/quib/token"},
        {"/tmp/x//", "/tmp/x/.config/quib/token"},
        {"//srv///u/", "/srv/u/.config/quib/token"},
        {"/a/./b/../c", "/a/c/.config/quib/token"},
        {"/..", "/.config/quib/token"},
        {"/", "/.config/quib/token"},
        {"rel", "rel/.config/quib/token"},
        {".", ".config/quib/token"},
        {"a/../..", "../.config/quib/token"},
        {" /h ", " /h /.config/quib/token"}, // taken unchanged, not trimmed
    };
    for (const auto& c : cases) {
        setHome(c.home);
        EXPECT_EQ(tokenPath(), c.want) << c.home.value_or("(unset)");
    }
}

TEST_F(TokenStore, LoadTrimsAndTreatsAnyFailureAsNoToken) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // absent: no file
        std::string want;
    } cases[] = {
        {"missing", std::nullopt, ""},
        {"plain", "tok", "tok"},
        {"hand edited", "  tok with space \r\n\n", "tok with space"},
        {"blank", " \n\t\u00A0", ""},
    };
    for (const auto& c : cases) {
        // The cases share one home, so the file of the case before has to go first.
        fs::remove_all(box.home / ".config");
        if (c.content) {
            fs::create_directories(tokenFile.parent_path());
            quibtest::writeFile(tokenFile, *c.content);
        }
        // White space is cut from both ends, the no-break space U+00A0 included, and kept inside
        // the token.
        EXPECT_EQ(loadToken(), c.want) << c.name;
    }
    fs::remove_all(box.home / ".config");
    // Makes a directory named token, so the path exists but cannot be read as a file.
    fs::create_directories(tokenFile);
    EXPECT_EQ(loadToken(), "") << "a directory in its place";
    setHome(std::nullopt);
    EXPECT_EQ(loadToken(), "") << "no home";
}

TEST_F(TokenStore, SaveCreatesOnlyMissingDirectoriesPrivately) {
    fs::create_directories(box.home / ".config");
    // Set explicitly so that the check below does not depend on the umask, and kept by the save
    // because this directory already existed.
    fs::permissions(box.home / ".config", fs::perms(0755));
    ASSERT_TRUE(saveToken("tok"));
    EXPECT_EQ(quibtest::readFile(tokenFile), "tok");
    EXPECT_EQ(fs::status(box.home / ".config").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(tokenFile.parent_path()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(tokenFile).permissions(), fs::perms(0600));

    // A missing home directory is made too, with its missing parents.
    const fs::path deep = box.root / "new" / "home";
    setHome(deep.string());
    ASSERT_TRUE(saveToken("tok"));
    EXPECT_EQ(fs::status(box.root / "new").permissions(), fs::perms(0700));
    EXPECT_EQ(quibtest::readFile(deep / ".config/quib/token"), "tok");
}

TEST_F(TokenStore, SaveFollowsLinkChainsAndDanglingLinks) {
    fs::create_directories(tokenFile.parent_path());
    const fs::path store = box.root / "store";
    fs::create_directories(store);
    // token -> hop (relative, beside it) -> store/real (absolute), which does not exist yet.
    fs::create_symlink("hop", tokenFile);
    fs::create_symlink(store / "real", tokenFile.parent_path() / "hop");

    // The chain ends at a missing file, which the save must create at the far end instead of
    // replacing a link.
    ASSERT_TRUE(saveToken("first"));
    EXPECT_TRUE(fs::is_symlink(tokenFile));
    EXPECT_TRUE(fs::is_symlink(tokenFile.parent_path() / "hop"));
    EXPECT_EQ(quibtest::readFile(store / "real"), "first");
    EXPECT_EQ(fs::status(store / "real").permissions(), fs::perms(0600));

    // A target left readable to others becomes private again.
    fs::permissions(store / "real", fs::perms(0644));
    ASSERT_TRUE(saveToken("second"));
    EXPECT_EQ(quibtest::readFile(store / "real"), "second");
    EXPECT_EQ(fs::status(store / "real").permissions(), fs::perms(0600));
    // Just the target and the two links remain, so no temporary file is left in either directory.
    EXPECT_EQ(namesIn(store), std::set<std::string>{"real"});
    EXPECT_EQ(namesIn(tokenFile.parent_path()), (std::set<std::string>{"hop", "token"}));
}

TEST_F(TokenStore, SaveFailuresComeBackAsErrors) {
    setHome(std::nullopt);
    auto saved = saveToken("tok");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "cannot resolve home directory");

    setHome(box.home.string());
    fs::create_directories(tokenFile.parent_path());
    // The parent directory is in place, so the failure comes from following the link and the
    // message names the token file.
    fs::create_symlink("token", tokenFile); // a link to itself
    saved = saveToken("tok");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text,
              "open " + tokenFile.string() + ": Too many levels of symbolic links");
    EXPECT_EQ(namesIn(tokenFile.parent_path()), std::set<std::string>{"token"});

    // The quib directory is a file.
    fs::remove_all(box.home / ".config");
    fs::create_directories(box.home / ".config");
    // The message names this path and not the token, since the save fails while making
    // directories, before it opens anything.
    quibtest::writeFile(tokenFile.parent_path(), "");
    saved = saveToken("tok");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text,
              "mkdir " + tokenFile.parent_path().string() + ": Not a directory");
}

} // namespace
