/*
 * Starts, looks up and ends sessions, and limits sign-in attempts by counting them per address and
 * per login from that address. beginSignIn comes first and records the attempt as a failure before
 * its outcome is known; signInSucceeded then takes it back, and without that call it goes on
 * counting. The two are tied together by the attempt's id and by keys built the same way. Steps
 * that must hold together share one write transaction.
 */
#include "quibd/store/sql_sessions.hpp"

#include <array>
#include <set>
#include <string>

namespace quib::quibd::store {

namespace {

using id = statementID;

// The key a login's failures from one address are counted under.
std::string loginFromAddressKey(const signInAttempt& attempt) {
    // Used by both beginSignIn and signInSucceeded, so that success clears the very key the
    // failures were counted under.
    return "login:" + std::string(attempt.login) + " from " + std::string(attempt.address);
}

} // namespace

// Expired sessions are cleared in the same transaction, so if that step fails the new session is
// not started either.
status sqlSessions::startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                                 std::int64_t expires) {
    return core_.writes->write([&](transaction& tx) -> status {
        auto expired =
            tx.run(id::deleteExpiredSessions, {integerValue(now)}, "forget expired sessions");
        if (!expired) return std::unexpected(expired.error());
        return withoutValue(tx.run(
            id::insertSession,
            {textValue(hash), integerValue(accountID), integerValue(now), integerValue(expires)},
            "start a session"));
    });
}

// Expiry is left to the statement, which is given `now`. No matching row gives an empty optional,
// not an error.
result<std::optional<account>> sqlSessions::sessionAccount(std::string_view hash,
                                                           std::int64_t now) {
    std::optional<account> found;
    auto looked = core_.read(id::sessionAccount, {textValue(hash), integerValue(now)},
                             "look up a session", [&](const sqlRow& row) {
                                 found = account{row.integer(0), std::string(row.text(1))};
                                 return false;
                             });
    if (!looked) return std::unexpected(looked.error());
    return found;
}

// The number of rows is dropped, so ending a session that is already gone succeeds too.
status sqlSessions::endSession(std::string_view hash) {
    return withoutValue(core_.change(id::deleteSession, {textValue(hash)}, "end a session"));
}

// An empty optional lets the attempt go on; a window means it is refused, and is the full one to
// wait for. An error says nothing about the limit.
result<std::optional<failureWindow>> sqlSessions::beginSignIn(const signInAttempt& attempt,
                                                              std::int64_t now, std::int64_t since,
                                                              std::int64_t limit) {
    // Housekeeping, apart from the counting: a failure cannot go back into the window.
    if (auto forgotten =
            core_.change(id::forgetFailures, {integerValue(since)}, "forget old sign-in failures");
        !forgotten)
        return std::unexpected(forgotten.error());
    // For login "ann" at address A the keys are "address:A" and "login:ann from A". The different
    // prefixes keep the two kinds of count from mixing.
    const std::string addressKey = "address:" + std::string(attempt.address);
    const std::string pairKey = loginFromAddressKey(attempt);
    // Locked in one order everywhere, so that two attempts never deadlock.
    const std::array<const std::string*, 2> keys = addressKey < pairKey
                                                       ? std::array{&addressKey, &pairKey}
                                                       : std::array{&pairKey, &addressKey};
    std::optional<failureWindow> refused;
    auto written = core_.writes->write([&](transaction& tx) -> status {
        // Cleared at the start of the work, so that a window found by an earlier run cannot refuse
        // this one.
        refused.reset();
        for (const std::string* key : keys)
            if (auto locked = tx.run(id::lockSignInKey, {textValue(*key)}, "count a sign-in");
                !locked)
                return std::unexpected(locked.error());
        // Counting starts once both keys are locked. Otherwise two attempts could both count 4 of
        // 5 and both be let in.
        for (const std::string* key : keys) {
            failureWindow window;
            auto counted = tx.run(id::countFailures, {textValue(*key), integerValue(since)},
                                  "count sign-in failures", [&](const sqlRow& row) {
                                      window = {row.integer(0), row.integer(1)};
                                      return false;
                                  });
            if (!counted) return std::unexpected(counted.error());
            // Of two full windows, the one that stays full longer.
            if (window.count >= limit && (!refused || window.oldestMicros > refused->oldestMicros))
                refused = window;
        }
        // A refusal is a successful transaction that records nothing, so refused attempts do not
        // keep the window full. With a limit of 5, a count of 4 passes and is recorded as the
        // fifth; the next attempt is refused.
        if (refused) return {};
        // The same attempt goes in once per key, with its id and login beside it for
        // signInSucceeded and forgetSignInFailures to find it by.
        for (const std::string* key : keys)
            if (auto inserted = tx.run(id::insertFailure,
                                       {textValue(*key), integerValue(now),
                                        textValue(attempt.login), textValue(attempt.id)},
                                       "count a sign-in");
                !inserted)
                return std::unexpected(inserted.error());
        return {};
    });
    if (!written) return std::unexpected(written.error());
    return refused;
}

// Removes this attempt by its id, then whatever else is counted for the login from this address.
// Failures of other logins from the address still count, so one good sign-in does not reset the
// address.
status sqlSessions::signInSucceeded(const signInAttempt& attempt) {
    const std::string pairKey = loginFromAddressKey(attempt);
    return core_.writes->write([&](transaction& tx) -> status {
        auto undone = tx.run(id::deleteAttempt, {textValue(attempt.id)}, "record a sign-in");
        if (!undone) return std::unexpected(undone.error());
        return withoutValue(
            tx.run(id::clearFailures, {textValue(pairKey)}, "clear sign-in failures"));
    });
}

result<std::int64_t> sqlSessions::forgetSignInFailures(std::string_view login) {
    // Each attempt was counted under two keys.
    std::set<std::string> attempts;
    // The rows are matched by the login stored with them, not by key, so this reaches counts made
    // from any address.
    auto forgotten = core_.change(id::forgetLoginFailures, {textValue(login)},
                                  "clear sign-in failures", [&](const sqlRow& row) {
                                      attempts.emplace(row.text(0));
                                      return true;
                                  });
    if (!forgotten) return std::unexpected(forgotten.error());
    // The number of attempts, not of rows: three attempts stored under two keys are six rows, but
    // the set holds three ids.
    return static_cast<std::int64_t>(attempts.size());
}

} // namespace quib::quibd::store
