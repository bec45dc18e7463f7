/*
 * Declares the part of the store for sessions and the sign-in limit, implementing sessionStore
 * over a borrowed sqlCore. The counts live in the database and not in this object.
 */
#pragma once
// Sessions and sign-in failures, over the shared SQL core.

#include "quibd/store/session_store.hpp"
#include "quibd/store/sql_core.hpp"

namespace quib::quibd::store {

class sqlSessions : public virtual sessionStore {
  public:
    explicit sqlSessions(sqlCore& core) : core_(core) {}

    status startSession(std::string_view hash, std::int64_t accountID, std::int64_t now,
                        std::int64_t expires) override;
    result<std::optional<account>> sessionAccount(std::string_view hash, std::int64_t now) override;
    status endSession(std::string_view hash) override;
    result<std::optional<failureWindow>> beginSignIn(const signInAttempt& attempt, std::int64_t now,
                                                     std::int64_t since,
                                                     std::int64_t limit) override;
    // To be called with the same attempt, id included, that beginSignIn let through.
    status signInSucceeded(const signInAttempt& attempt) override;
    result<std::int64_t> forgetSignInFailures(std::string_view login) override;

  private:
    // A reference to a core owned elsewhere, which must outlive this object.
    sqlCore& core_;
};

} // namespace quib::quibd::store
