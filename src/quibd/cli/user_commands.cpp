// quibd user add, passwd, list, remove and unlock, and the password prompt.

#include "common/io.hpp"
#include "common/terminal.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/cli/admin_commands.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <cstdio>
#include <sodium.h>
#include <string>
#include <unistd.h>

namespace quib::quibd::cli {
namespace {

// The line without its ending ("\n" or "\r\n").
std::string withoutLineEnd(std::string line) {
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

// Wipes a secret from memory when it goes out of scope.
struct wiped {
    std::string& secret;
    ~wiped() { sodium_memzero(secret.data(), secret.size()); }
};

// A line of secret input: prompted for, unechoed, on a terminal; read as it
// comes otherwise, with no prompt for nobody to see.
std::string secretLine(std::string_view prompt) {
    if (!::isatty(STDIN_FILENO)) return withoutLineEnd(readLine(STDIN_FILENO));
    return withoutLineEnd(readSecretLine(prompt));
}

// A new password, hashed: typed twice on a terminal, one line otherwise. A
// password refused is refused at once, before it is asked for again.
result<std::string> readNewPasswordHash() {
    std::string password = secretLine("Password: ");
    const wiped first{password};
    if (auto problem = auth::passwordProblem(password)) return fail(*problem);
    if (::isatty(STDIN_FILENO)) {
        std::string again = secretLine("Repeat password: ");
        const wiped second{again};
        if (again != password) return fail("the passwords do not match");
    }
    return auth::hashPassword(password);
}

} // namespace

status userAdd(const userAddOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto existing = (*db)->credentialsFor(options.login);
    if (!existing) return std::unexpected(existing.error());
    if (*existing)
        return fail("account " + options.login + " already exists (set its password with " +
                    "`quibd user passwd " + options.login + "`)");
    auto hash = readNewPasswordHash();
    if (!hash) return std::unexpected(hash.error());
    auto created = (*db)->createAccount(options.login, *hash, service::systemMicros());
    if (!created) return std::unexpected(created.error());
    if (!*created) return fail("account " + options.login + " already exists");
    writeLine(stdout, "created account " + options.login);
    return {};
}

status userPasswd(const userPasswdOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto existing = (*db)->credentialsFor(options.login);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return fail("no account " + options.login);
    auto hash = readNewPasswordHash();
    if (!hash) return std::unexpected(hash.error());
    auto set = (*db)->setPassword(options.login, *hash);
    if (!set) return std::unexpected(set.error());
    if (!*set) return fail("no account " + options.login);
    writeLine(stdout, "password set for " + options.login + "; its browser sessions have ended");
    return {};
}

status userList(const userListOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto accounts = (*db)->listAccounts();
    if (!accounts) return std::unexpected(accounts.error());
    // Logins print as they are: accounts are made here and by token create
    // alone, from validLogin() ones, which hold no control characters.
    const std::string loginHead = "LOGIN", tokensHead = "TOKENS";
    std::size_t loginWidth = loginHead.size(), tokensWidth = tokensHead.size();
    for (const store::accountSummary& a : *accounts) {
        loginWidth = std::max(loginWidth, a.login.size());
        tokensWidth = std::max(tokensWidth, counted(a.tokens, "token").size());
    }
    const auto padded = [](const std::string& text, std::size_t width) {
        return text + std::string(width - std::min(width, text.size()), ' ');
    };
    writeLine(stdout, padded(loginHead, loginWidth) + "  " + padded("CREATED", 20) + "  " +
                          padded("PASSWORD", 11) + "  " + padded(tokensHead, tokensWidth) +
                          "  NOTES");
    if (accounts->empty()) writeLine(stdout, "(no users)");
    for (const store::accountSummary& a : *accounts)
        writeLine(stdout, padded(a.login, loginWidth) + "  " + shownTime(a.createdMicros) + "  " +
                              (a.hasPassword ? "password   " : "no-password") + "  " +
                              padded(counted(a.tokens, "token"), tokensWidth) + "  " +
                              counted(a.notes, "note"));
    return {};
}

status userRemove(const userRemoveOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto accounts = (*db)->listAccounts();
    if (!accounts) return std::unexpected(accounts.error());
    const auto found = std::ranges::find(*accounts, options.login, &store::accountSummary::login);
    if (found == accounts->end()) return fail("no account " + options.login);
    if (!options.yes) {
        writeTo(stderr, "Remove account " + options.login + " with its " +
                            counted(found->tokens, "token") + " and " +
                            counted(found->notes, "note") + "? [y/N] ");
        const std::string answer = withoutLineEnd(readLine(STDIN_FILENO));
        if (answer != "y" && answer != "Y" && answer != "yes")
            return fail("account " + options.login + " not removed");
    }
    auto removed = (*db)->removeAccount(options.login);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return fail("no account " + options.login);
    writeLine(stdout, "removed account " + options.login);
    return {};
}

status userUnlock(const userUnlockOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto forgotten = (*db)->forgetSignInFailures(options.login);
    if (!forgotten) return std::unexpected(forgotten.error());
    writeLine(stdout,
              "unlocked " + options.login + ": forgot " + counted(*forgotten, "failed sign-in"));
    return {};
}

} // namespace quib::quibd::cli
