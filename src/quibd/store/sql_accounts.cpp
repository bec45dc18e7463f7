/*
 * Carries out account and token operations as statements on the shared core. Reads pass a row
 * visitor that copies columns out and returns whether to go on; single writes report whether they
 * changed a row; two writes that belong together share one transaction. Looking a token up also
 * queues its last-used time, which the lookup does not wait for. A row that is not there is a
 * successful false or empty result, and an error means that the work itself failed.
 */
#include "quibd/store/sql_accounts.hpp"

#include <limits>
#include <string>
#include <vector>

namespace quib::quibd::store {

namespace {

using id = statementID;

// The last-used time of a token is kept to the minute, so that reading
// requests do not each turn into a durable write.
constexpr std::int64_t lastUsedResolution = 60'000'000;

// Both token listings must select their columns in this order: ID, login, name, creation time,
// last use. A null last use leaves lastUsedMicros at its default.
tokenRecord tokenOf(const sqlRow& row) {
    tokenRecord t;
    t.id = row.text(0);
    t.login = row.text(1);
    t.name = row.text(2);
    t.createdMicros = row.integer(3);
    if (!row.isNull(4)) t.lastUsedMicros = row.integer(4);
    return t;
}

// A token's account from the first columns of tokenAccount's row.
account tokenAccountOf(const sqlRow& row) {
    // Column 3, the last-used time, is left out here because touchDue reads it from the same row;
    // a statement given to tokenAccountBy has to keep all five columns in place.
    return account{row.integer(1), std::string(row.text(2)), std::string(row.text(0)),
                   std::string(row.text(4))};
}

// A token with no recorded use is due at once. With a last use at 100'000'000, a request at
// 159'999'999 is 59'999'999 later and not due, while one at 160'000'000 is. A clock that has gone
// back gives a negative difference, so nothing is due.
bool touchDue(const sqlRow& row, std::int64_t now) {
    return row.isNull(3) || now - row.integer(3) >= lastUsedResolution;
}

// Bookkeeping only, queued: no request waits for it, nor fails because it
// could not be written.
void touchToken(sqlCore& core, const std::string& tokenID, std::int64_t now) {
    (void)core.side->queue(id::touchToken, tokenID, now);
}

} // namespace

result<std::optional<account>> tokenAccountBy(sqlCore& core, statementID statement,
                                              sqlValues values, std::string_view doing,
                                              std::int64_t now, const rowVisitor& more) {
    std::optional<account> found;
    bool touch = false;
    auto looked = core.read(statement, values, doing, [&](const sqlRow& row) {
        // The account and the touch decision come from the first row alone; later rows matter only
        // to `more`, which is handed the first row as well.
        if (!found) {
            found = tokenAccountOf(row);
            touch = touchDue(row, now);
        }
        return more && more(row);
    });
    if (!looked) return std::unexpected(looked.error());
    // Queued only after the read has succeeded. `touch` is set only together with `found`, so the
    // dereference always has an account behind it.
    if (touch) touchToken(core, found->tokenID, now);
    return found;
}

result<std::optional<account>> sqlAccounts::accountForToken(std::string_view hash,
                                                            std::int64_t now) {
    return tokenAccountBy(core_, id::tokenAccount, {textValue(hash)}, "look up a token", now, {});
}

result<newTokenOutcome> sqlAccounts::addToken(std::string_view login, const tokenEntry& token,
                                              std::int64_t now) {
    // Filled in by the callback, but handed back only if the whole write succeeded.
    newTokenOutcome outcome;
    auto written = core_.writes->write([&](transaction& tx) -> status {
        auto created =
            tx.run(id::insertAccount, {textValue(login), integerValue(now)}, "create an account");
        if (!created) return std::unexpected(created.error());
        // A count of 0 is no failure: the token is still saved, and the outcome says that no
        // account was created.
        outcome.accountCreated = *created > 0;
        // The token is tied to its account by login, so this has to follow the insertion above,
        // which may just have created that account.
        return withoutValue(tx.run(id::insertToken,
                                   {textValue(token.id), textValue(token.hash),
                                    textValue(token.name), integerValue(now), textValue(login)},
                                   "save a token"));
    });
    if (!written) return std::unexpected(written.error());
    return outcome;
}

result<bool> sqlAccounts::addTokenForForm(std::int64_t accountID, const tokenEntry& token,
                                          std::string_view formNonce, std::int64_t now) {
    // The nonce travels in the same statement as the token, so there is no separate step between
    // looking at it and saving; false means that the statement changed nothing.
    return changedAny(
        core_.change(id::insertFormToken,
                     {textValue(token.id), integerValue(accountID), textValue(token.hash),
                      textValue(token.name), integerValue(now), textValue(formNonce)},
                     "save a token"));
}

result<std::vector<tokenRecord>> sqlAccounts::listTokens() {
    std::vector<tokenRecord> found;
    auto listed = core_.read(id::listTokens, {}, "list tokens", [&](const sqlRow& row) {
        found.push_back(tokenOf(row));
        return true;
    });
    if (!listed) return std::unexpected(listed.error());
    return found;
}

result<std::vector<tokenRecord>> sqlAccounts::tokensOf(std::int64_t accountID) {
    std::vector<tokenRecord> found;
    auto listed = core_.read(id::accountTokens, {integerValue(accountID)}, "list tokens",
                             [&](const sqlRow& row) {
                                 found.push_back(tokenOf(row));
                                 return true;
                             });
    if (!listed) return std::unexpected(listed.error());
    return found;
}

result<bool> sqlAccounts::revokeToken(std::string_view tokenID) {
    return changedAny(core_.change(id::deleteToken, {textValue(tokenID)}, "revoke a token"));
}

// The account ID goes into the deletion with the token ID, so ownership is settled by the
// statement itself, with no lookup beforehand.
result<bool> sqlAccounts::revokeTokenOf(std::int64_t accountID, std::string_view tokenID) {
    return changedAny(core_.change(
        id::deleteAccountToken, {textValue(tokenID), integerValue(accountID)}, "revoke a token"));
}

result<bool> sqlAccounts::createAccount(std::string_view login, std::string_view passwordHash,
                                        std::int64_t now) {
    return changedAny(core_.change(id::insertPasswordAccount,
                                   {textValue(login), integerValue(now), textValue(passwordHash)},
                                   "create an account"));
}

result<bool> sqlAccounts::setPassword(std::string_view login, std::string_view passwordHash) {
    bool found = false;
    // One transaction for both statements, so a new password is never committed while the ending
    // of the old sessions fails.
    auto written = core_.writes->write([&](transaction& tx) -> status {
        auto updated = tx.run(id::updatePassword, {textValue(passwordHash), textValue(login)},
                              "set a password");
        if (!updated) return std::unexpected(updated.error());
        // Taken from the password update, not from the sessions: an account with no session still
        // counts as found. For an unknown login the second statement runs too, and the result is
        // false.
        found = *updated > 0;
        return withoutValue(tx.run(id::deleteAccountSessions, {textValue(login)}, "end sessions"));
    });
    if (!written) return std::unexpected(written.error());
    return found;
}

result<std::optional<credentials>> sqlAccounts::credentialsFor(std::string_view login) {
    std::optional<credentials> found;
    auto looked = core_.read(id::credentials, {textValue(login)}, "look up an account",
                             [&](const sqlRow& row) {
                                 // Three answers are possible: an empty optional for no account,
                                 // credentials without a hash for an account whose hash column is
                                 // null, and credentials with one otherwise.
                                 found = credentials{row.integer(0), std::nullopt};
                                 if (!row.isNull(1)) found->passwordHash = std::string(row.text(1));
                                 return false;
                             });
    if (!looked) return std::unexpected(looked.error());
    return found;
}

result<std::vector<accountSummary>> sqlAccounts::listAccounts() {
    std::vector<accountSummary> accounts;
    auto listed = core_.read(id::listAccounts, {}, "list accounts", [&](const sqlRow& row) {
        // Filled by position, so the statement's columns must follow the order of accountSummary's
        // members; any nonzero third column reads as true.
        accounts.push_back({std::string(row.text(0)), row.integer(1), row.integer(2) != 0,
                            row.integer(3), row.integer(4)});
        return true;
    });
    if (!listed) return std::unexpected(listed.error());
    return accounts;
}

result<bool> sqlAccounts::removeAccount(std::string_view login) {
    return changedAny(core_.change(id::deleteAccount, {textValue(login)}, "remove an account"));
}

status sqlAccounts::roomFor(std::int64_t accountID, std::int64_t bytes) {
    const std::int64_t limit = core_.accountBytes;
    // The largest integer stands for no limit, and a write that adds nothing always fits, so
    // neither costs a read.
    if (bytes <= 0 || limit == std::numeric_limits<std::int64_t>::max()) return {};
    // Stays 0 if the statement gives no row, which counts the account as holding nothing.
    std::int64_t held = 0;
    auto read = core_.read(id::accountBytesOf, {integerValue(accountID)},
                           "read what an account's notes take", [&](const sqlRow& row) {
                               held = row.integer(0);
                               return false;
                           });
    if (!read) return read;
    // Subtracting from the limit avoids the overflow that held + bytes could reach. With a limit
    // of 100 and 90 held, 10 more fit and 11 are refused; an account already over its limit leaves
    // a negative remainder, so any growth is refused.
    if (bytes > limit - held) return core_.overLimit();
    return {};
}

} // namespace quib::quibd::store
