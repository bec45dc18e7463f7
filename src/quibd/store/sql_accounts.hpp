#pragma once
// Accounts and their tokens, over the shared SQL core.

#include "quibd/store/account_store.hpp"
#include "quibd/store/sql_core.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quib::quibd::store {

class sqlAccounts : public virtual accountStore {
  public:
    explicit sqlAccounts(sqlCore& core) : core_(core) {}

    result<std::optional<account>> accountForToken(std::string_view hash,
                                                   std::int64_t now) override;
    result<newTokenOutcome> addToken(std::string_view login, const tokenEntry& token,
                                     std::int64_t now) override;
    result<bool> addTokenForForm(std::int64_t accountID, const tokenEntry& token,
                                 std::string_view formNonce, std::int64_t now) override;
    result<std::vector<tokenRecord>> listTokens() override;
    result<std::vector<tokenRecord>> tokensOf(std::int64_t accountID) override;
    result<bool> revokeToken(std::string_view tokenID) override;
    result<bool> revokeTokenOf(std::int64_t accountID, std::string_view tokenID) override;
    result<bool> createAccount(std::string_view login, std::string_view passwordHash,
                               std::int64_t now) override;
    result<bool> setPassword(std::string_view login, std::string_view passwordHash) override;
    result<std::optional<credentials>> credentialsFor(std::string_view login) override;
    result<std::vector<accountSummary>> listAccounts() override;
    result<bool> removeAccount(std::string_view login) override;
    status roomFor(std::int64_t accountID, std::int64_t bytes) override;

  private:
    sqlCore& core_;
};

// The account of a token's hash, read by `statement` whose first columns
// are tokenAccount's, each row handed on to `more` (when there is one:
// else the first row ends the read). Records when the token was last used.
result<std::optional<account>> tokenAccountBy(sqlCore& core, statementID statement,
                                              sqlValues values, std::string_view doing,
                                              std::int64_t now, const rowVisitor& more);

} // namespace quib::quibd::store
