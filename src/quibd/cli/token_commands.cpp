// quibd token create, list and revoke.

#include "quibd/cli/token_commands.hpp"

#include "common/io.hpp"
#include "common/terminal.hpp"
#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/cli/words.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/store/fresh_id.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quib::quibd::cli {

std::string_view tokenHelp() {
    return R"(Usage:
  quibd token create LOGIN [--name NAME] [--db PATH]
      make a token for LOGIN, creating the account if it is new; the token
      is printed once and never stored (NAME: what it is for, default
      "command line")
  quibd token list [--db PATH]
      every token: ID, login, created, last used, name, under a head line
  quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]
      revoke a token at once, named by its ID, by 4 or more of its ID's
      first characters that no other ID starts with, or by the token
      itself (only its hash is looked up; it is never printed); - reads
      the token from standard input, out of ps and the shell's history

A LOGIN is 1 to 64 of the characters A-Z a-z 0-9 . _ @ + - (not starting
with -). These commands work while `quibd serve` runs on the same database.
)";
}

result<parsedWords<tokenCreateOptions, tokenListOptions, tokenRevokeOptions>>
parseToken(std::span<const std::string> words) {
    std::string db, name = "command line";
    const option options[] = {{"--db", &db}, {"--name", &name}};
    bool help = false;
    auto positional = walk(words, options, help);
    if (!positional) return std::unexpected(positional.error());
    if (help || (!positional->empty() && helpWord(positional->front())))
        return printRequest{std::string(tokenHelp())};
    if (positional->empty()) return fail("token needs a command: create, list or revoke");
    const std::string& sub = positional->front();
    const std::size_t arguments = positional->size() - 1;
    if (sub == "create") {
        if (arguments != 1) return usageError(tokenUsage, "quibd token create");
        const std::string& login = (*positional)[1];
        if (auto checked = checkLogin(login); !checked) return std::unexpected(checked.error());
        return tokenCreateOptions{login, db, name};
    }
    if (sub == "list") {
        if (arguments != 0) return usageError(tokenUsage, "quibd token list");
        return tokenListOptions{db};
    }
    if (sub == "revoke") {
        if (arguments != 1) return usageError(tokenUsage, "quibd token revoke");
        return tokenRevokeOptions{(*positional)[1], db};
    }
    return fail("unknown token command " + sub + " (use create, list or revoke)");
}

status tokenCreate(const tokenCreateOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    const std::string token = auth::newToken(), hash = auth::tokenHash(token);
    // The public ID is short, so a clash is possible, if rare.
    auto added = store::retryOnIDClash([&] {
        return (*db)->addToken(options.login, {auth::newTokenID(), hash, options.name},
                               service::systemMicros());
    });
    if (!added) return std::unexpected(added.error());
    if (added->accountCreated) writeLine(stderr, "quibd: created account " + options.login);
    writeLine(stdout, token);
    return {};
}

status tokenList(const tokenListOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    auto tokens = (*db)->listTokens();
    if (!tokens) return std::unexpected(tokens.error());
    const std::string loginHead = "LOGIN", lastUsedHead = "LAST USED";
    std::size_t loginWidth = loginHead.size();
    std::size_t lastUsedWidth = lastUsedHead.size(); // wider than "never"
    for (const store::tokenRecord& t : *tokens) {
        loginWidth = std::max(loginWidth, t.login.size());
        if (t.lastUsedMicros) lastUsedWidth = 20;
    }
    const auto padded = [](const std::string& text, std::size_t width) {
        return text + std::string(width - std::min(width, text.size()), ' ');
    };
    writeLine(stdout, padded("ID", 12) + "  " + padded(loginHead, loginWidth) + "  " +
                          padded("CREATED", 20) + "  " + padded(lastUsedHead, lastUsedWidth) +
                          "  NAME");
    if (tokens->empty()) writeLine(stdout, "(no tokens)");
    // The name last: it is free text, of any length, chosen by whoever made
    // the token (on the token page too), so its control characters are
    // escaped wherever it goes: a listing kept in a file is read on a
    // terminal later. Logins are validLogin() ones and hold none.
    for (const store::tokenRecord& t : *tokens) {
        std::string line = t.id + "  " + padded(t.login, loginWidth);
        line += "  " + shownTime(t.createdMicros) + "  ";
        line += padded(t.lastUsedMicros ? shownTime(*t.lastUsedMicros) : "never", lastUsedWidth);
        line += "  " + escapeControls(t.name);
        writeLine(stdout, line);
    }
    return {};
}

namespace {

// Fewer characters than this could name a token by accident.
constexpr std::size_t shortestIDPrefix = 4;

bool idCharacters(std::string_view text) {
    return std::ranges::all_of(
        text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The ID of the token an operator named: the token itself (pasted from
// where it is used; only its hash is looked up, and it is never printed),
// its ID, or the start of one ID.
result<std::string> namedTokenID(store::store& db, const std::string& named) {
    if (auth::wellFormedToken(named)) {
        // Looking it up records a use, harmless for a token about to go.
        auto found = db.accountForToken(auth::tokenHash(named), service::systemMicros());
        if (!found) return std::unexpected(found.error());
        const std::optional<store::account>& owner = *found;
        if (!owner.has_value()) return fail("no such token (it may have been revoked already)");
        return owner->tokenID;
    }
    if (auth::wellFormedTokenID(named)) return named;
    if (named.size() < shortestIDPrefix || named.size() > 12 || !idCharacters(named))
        return fail("no token with ID " + escapeControls(named) + " (give a token's ID from " +
                    "`quibd token list`, at least " + std::to_string(shortestIDPrefix) +
                    " of its characters, or the token itself)");
    auto tokens = db.listTokens();
    if (!tokens) return std::unexpected(tokens.error());
    std::vector<std::string> matching;
    for (const store::tokenRecord& t : *tokens)
        if (t.id.starts_with(named)) matching.push_back(t.id);
    if (matching.empty()) return fail("no token with an ID starting " + named);
    if (matching.size() > 1) {
        std::string ids;
        for (const std::string& id : matching)
            ids += (ids.empty() ? "" : ", ") + id;
        return fail("the ID prefix " + named + " matches " + std::to_string(matching.size()) +
                    " tokens (" + ids + "); give more of the ID");
    }
    return matching.front();
}

// The token named on standard input ("-"): kept out of the command line,
// where ps and the shell's history would show it. Unechoed on a terminal.
std::string tokenFromInput() {
    std::string line = ::isatty(STDIN_FILENO) ? readSecretLine("Token: ") : readLine(STDIN_FILENO);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace

status tokenRevoke(const tokenRevokeOptions& options) {
    auto db = openDatabase(options.db);
    if (!db) return std::unexpected(db.error());
    std::string named = options.tokenID == "-" ? tokenFromInput() : options.tokenID;
    auto tokenID = namedTokenID(**db, named);
    if (!tokenID) return std::unexpected(tokenID.error());
    auto revoked = (*db)->revokeToken(*tokenID);
    if (!revoked) return std::unexpected(revoked.error());
    if (!*revoked) return fail("no token with ID " + *tokenID);
    writeLine(stdout, "revoked " + *tokenID);
    return {};
}

} // namespace quib::quibd::cli
