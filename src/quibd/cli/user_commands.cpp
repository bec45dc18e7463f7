// quibd user add, passwd, list, remove and unlock, and the password prompt.

#include "quibd/cli/user_commands.hpp"

#include "common/io.hpp"
#include "common/terminal.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/cli/words.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <cstdio>
#include <sodium.h>
#include <string>
#include <unistd.h>

namespace quib::quibd::cli {

std::string_view userHelp() {
    return R"(Usage:
  quibd user add LOGIN [--db PATH]
      create an account with a password, for signing in on the token page
  quibd user passwd LOGIN [--db PATH]
      set or change an account's password; its browser sessions end
  quibd user list [--db PATH]
      every account: login, created, password or not, tokens, notes, under
      a head line
  quibd user remove LOGIN [--yes] [--db PATH]
      remove an account with its tokens, sessions and notes, after asking
      (--yes: without asking)
  quibd user unlock LOGIN [--db PATH]
      forget the login's failed sign-ins, so that no address is held back
      from signing in as it

The password is read without echo on a terminal, after "Password:" (and,
once it is long enough, again, to catch typing mistakes), else as one line
from standard input, with no prompt. It needs at least 10 characters. Accounts made by `quibd token create` have no password until
one is set. These commands work while `quibd serve` runs on the same database.
)";
}

// All five commands share one option table and one walk(), so rules that fit a single command are
// checked after the split. Errors from walk() come before help: an unknown option fails even
// beside --help. An empty db in the result means --db was not given, since walk() refuses empty
// values.
result<parsedWords<userAddOptions, userPasswdOptions, userListOptions, userRemoveOptions,
                   userUnlockOptions>>
parseUser(std::span<const std::string> words) {
    std::string db;
    bool yes = false;
    const option options[] = {{"--db", &db}, {"--yes", nullptr, &yes}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    // A bare "help" counts only as the first word: in "user add help" it is the login. walk() has
    // already picked --help and -h out from any place before "--".
    if (help || (!positional->empty() && helpWord(positional->front())))
        return printRequest{std::string(userHelp())};
    if (positional->empty())
        return fail("user needs a command: add, passwd, list, remove or unlock");
    const std::string& sub = positional->front();
    const std::size_t arguments = positional->size() - 1;
    // The shared table lets --yes through for every command, so "user list --yes" is refused here
    // rather than silently ignored.
    if (yes && sub != "remove") return fail("--yes goes with user remove only");
    if (sub == "list") {
        if (arguments != 0) return usageError(userUsage, "quibd user list");
        return userListOptions{db};
    }
    // Checked before the word count, so that usageError() below is given a command that has a line
    // in userUsage. "user frob" is told that the command is unknown instead of being shown some
    // other command's usage.
    if (sub != "add" && sub != "passwd" && sub != "remove" && sub != "unlock")
        return fail("unknown user command " + sub + " (use add, passwd, list, remove or unlock)");
    if (arguments != 1) return usageError(userUsage, "quibd user " + sub);
    const std::string& login = (*positional)[1];
    if (auto checked = checkLogin(login); !checked) return std::unexpected(checked.error());
    if (sub == "add") return userAddOptions{login, db};
    if (sub == "passwd") return userPasswdOptions{login, db};
    if (sub == "unlock") return userUnlockOptions{login, db};
    // Only "remove" can get this far; a new command that takes a LOGIN needs its own return above,
    // or it would be run as a removal.
    return userRemoveOptions{login, db, yes};
}

namespace {

// The line without its ending ("\n" or "\r\n").
std::string withoutLineEnd(std::string line) {
    // The "\n" has to go first, as the "\r" of "\r\n" is last only after that. At most one of each
    // is removed, and spaces stay, since they may belong to a password.
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

// Wipes a secret from memory when it goes out of scope.
struct wiped {
    // Refers to the caller's string instead of copying it. Declare the guard after the string:
    // locals are destroyed in reverse order, so the wipe runs while the string still exists.
    // sodium_memzero() is used because a compiler may drop a plain memset() on memory about to be
    // freed.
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
    // Piped input has just the one line, so a second read would find nothing to compare with.
    if (::isatty(STDIN_FILENO)) {
        std::string again = secretLine("Repeat password: ");
        const wiped second{again};
        if (again != password) return fail("the passwords do not match");
    }
    // The hash is computed before the guard's destructor wipes the password, so hashing still sees
    // the full text.
    return auth::hashPassword(password);
}

} // namespace

// The account is looked up before the prompt, so nobody types a password for a login that is
// already taken. Nothing is written until the password has been accepted and hashed.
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
    // The service or another command may have created the login while the prompt was waiting; the
    // lookup above cannot rule that out.
    if (!*created) return fail("account " + options.login + " already exists");
    writeLine(stdout, "created account " + options.login);
    return {};
}

// Follows the same order as userAdd(), with the lookup reversed: the account has to exist before a
// password is asked for. Ending the browser sessions is left to setPassword(), as no other call
// here does it.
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
    // Reached when the account was removed between the lookup and this write.
    if (!*set) return fail("no account " + options.login);
    writeLine(stdout, "password set for " + options.login + "; its browser sessions have ended");
    return {};
}

// Column widths depend on the longest entry, so the accounts are gone through twice: once to
// measure, once to print.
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
        // Measures the worded count as it will be printed, not just the number.
        tokensWidth = std::max(tokensWidth, counted(a.tokens, "token").size());
    }
    // The min() keeps the unsigned subtraction from wrapping when the text is longer than the
    // column. "bob" in a width of 5 gets 2 spaces; a text of 7 gets none and is not cut.
    const auto padded = [](const std::string& text, std::size_t width) {
        return text + std::string(width - std::min(width, text.size()), ' ');
    };
    // The fixed widths have to match the rows below: 11 is the length of "no-password", to which
    // "password" is filled up with 3 spaces, and 20 stands over shownTime(), which the rows print
    // unpadded.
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

// Lists the accounts instead of looking up one login, because the question needs the token and
// note counts. A missing account is reported before anything is asked, with --yes too.
status userRemove(const userRemoveOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto accounts = (*db)->listAccounts();
    if (!accounts) return std::unexpected(accounts.error());
    const auto found = std::ranges::find(*accounts, options.login, &store::accountSummary::login);
    if (found == accounts->end()) return fail("no account " + options.login);
    if (!options.yes) {
        // The question goes to standard error, so that standard output carries just the result.
        writeTo(stderr, "Remove account " + options.login + " with its " +
                            counted(found->tokens, "token") + " and " +
                            counted(found->notes, "note") + "? [y/N] ");
        const std::string answer = withoutLineEnd(readLine(STDIN_FILENO));
        // Anything but these three answers keeps the account, including an empty line and "YES".
        if (answer != "y" && answer != "Y" && answer != "yes")
            return fail("account " + options.login + " not removed");
    }
    auto removed = (*db)->removeAccount(options.login);
    if (!removed) return std::unexpected(removed.error());
    // The account may have gone while the question was waiting for its answer.
    if (!*removed) return fail("no account " + options.login);
    writeLine(stdout, "removed account " + options.login);
    return {};
}

// Needs no account lookup: the store is simply asked to forget, and its count is reported. A count
// of zero is a success too.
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
