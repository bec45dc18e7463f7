// quibd token create, list and revoke.

#include "common/io.hpp"
#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/cli/admin_commands.hpp"
#include "quibd/cli/database_location.hpp"
#include "quibd/cli/listing_text.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/store/fresh_id.hpp"
#include "quibd/store/store.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quib::quibd {

status tokenCreate(const tokenCreateOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    const std::string token = newToken(), hash = tokenHash(token);
    // The public ID is short, so a clash is possible, if rare.
    auto added = retryOnIDClash([&] {
        return (*db)->addToken(options.login, {newTokenID(), hash, options.name}, systemMicros());
    });
    if (!added) return std::unexpected(added.error());
    if (added->accountCreated) writeLine(stderr, "quibd: created account " + options.login);
    writeLine(stdout, token);
    return {};
}

status tokenList(const tokenListOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    auto tokens = (*db)->listTokens();
    if (!tokens) return std::unexpected(tokens.error());
    std::size_t loginWidth = 0;
    std::size_t lastUsedWidth = 5; // "never"
    for (const tokenRecord& t : *tokens) {
        loginWidth = std::max(loginWidth, t.login.size());
        if (t.lastUsedMicros) lastUsedWidth = 20;
    }
    // The name last: it is free text, of any length, chosen by whoever made
    // the token (on the token page too), so its control characters are
    // escaped wherever it goes: a listing kept in a file is read on a
    // terminal later. Logins are validLogin() ones and hold none.
    for (const tokenRecord& t : *tokens) {
        std::string line = t.id + "  " + t.login + std::string(loginWidth - t.login.size(), ' ');
        line += "  " + shownTime(t.createdMicros) + "  ";
        const std::string lastUsed = t.lastUsedMicros ? shownTime(*t.lastUsedMicros) : "never";
        line += lastUsed + std::string(lastUsedWidth - lastUsed.size(), ' ');
        line += "  " + escapeControls(t.name);
        writeLine(stdout, line);
    }
    return {};
}

status tokenRevoke(const tokenRevokeOptions& options) {
    auto db = openDatabase(options.db, whenMissing::refuse);
    if (!db) return std::unexpected(db.error());
    // A malformed ID cannot name a token; it gets the same answer as an unknown one.
    auto revoked = wellFormedTokenID(options.tokenID) ? (*db)->revokeToken(options.tokenID)
                                                      : result<bool>(false);
    if (!revoked) return std::unexpected(revoked.error());
    if (!*revoked) return fail("no token with ID " + options.tokenID);
    writeLine(stdout, "revoked " + options.tokenID);
    return {};
}

} // namespace quib::quibd
