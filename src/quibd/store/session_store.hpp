#pragma once
// Signed-in sessions, and the failed sign-ins that hold further attempts back.

#include "common/error.hpp"
#include "quibd/store/account_store.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quib::quibd::store {

// Recent failed sign-ins under one key (a login from an address, or an address).
struct failureWindow {
    std::int64_t count = 0;
    std::int64_t oldestMicros = 0; // of those counted
};

// One sign-in attempt: the login it is for, where it comes from, and an ID of
// its own to find it by again.
struct signInAttempt {
    std::string_view login;
    std::string_view address;
    std::string_view id;
};

struct sessionStore {
    virtual ~sessionStore() = default;

    // Sessions are known by the hash of their secret. Starting one also
    // forgets every session that has expired.
    virtual status startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                                std::int64_t expires) = 0;
    // The account of a session that has not expired, or nothing.
    virtual result<std::optional<account>> sessionAccount(std::string_view hash,
                                                          std::int64_t now) = 0;
    // Succeeds, ending nothing, when there is no such session.
    virtual status endSession(std::string_view hash) = 0;

    // Counts a sign-in attempt as a failure, before its password is checked,
    // against its login from its address and against its address: unless
    // either has `limit` failures after `since` already, and then nothing is
    // counted and the window that refused it is returned. Counting and
    // checking are one step, so concurrent attempts never get past the
    // limit. Failures from before `since` are forgotten.
    virtual result<std::optional<failureWindow>> beginSignIn(const signInAttempt& attempt,
                                                             std::int64_t now, std::int64_t since,
                                                             std::int64_t limit) = 0;
    // The attempt's password was right: it was no failure, and the login's
    // failures from that address are forgotten.
    virtual status signInSucceeded(const signInAttempt& attempt) = 0;
    // Forgets every failure counted for the login, from any address; how many.
    virtual result<std::int64_t> forgetSignInFailures(std::string_view login) = 0;
};

} // namespace quib::quibd::store
