#pragma once
// Accounts, their passwords and their tokens.

#include "common/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::store {

struct account {
    std::int64_t id = 0;
    std::string login;
    // The token it was found by, when it was: what its changes are kept as
    // made by (the token's name, or its ID when it has none).
    std::string tokenID{};
    std::string tokenName{};
};

struct tokenRecord {
    std::string id; // the public token ID, never the token
    std::string login;
    std::string name;
    std::int64_t createdMicros = 0;
    std::optional<std::int64_t> lastUsedMicros;
};

// A token to add: the store keeps its public ID, its hash and its name.
struct tokenEntry {
    std::string_view id;
    std::string_view hash;
    std::string_view name;
};

struct newTokenOutcome {
    bool accountCreated = false;
};

// What signing in needs of an account.
struct credentials {
    std::int64_t accountID = 0;
    std::optional<std::string> passwordHash; // none: the account cannot sign in
};

struct accountSummary {
    std::string login;
    std::int64_t createdMicros = 0;
    bool hasPassword = false;
    std::int64_t tokens = 0;
    std::int64_t notes = 0;
};

struct accountStore {
    virtual ~accountStore() = default;

    // The account whose token has this hash, or nothing for an unknown or
    // revoked token. Records when the token was last used (to the minute).
    virtual result<std::optional<account>> accountForToken(std::string_view hash,
                                                           std::int64_t now) = 0;
    // Adds a token for the login, creating the account when it is new. A
    // taken token ID fails as `conflict`.
    virtual result<newTokenOutcome> addToken(std::string_view login, const tokenEntry& token,
                                             std::int64_t now) = 0;
    // Adds a token to an account for a form that carries `formNonce`; false,
    // adding nothing, when a token was already made for that same form.
    virtual result<bool> addTokenForForm(std::int64_t accountID, const tokenEntry& token,
                                         std::string_view formNonce, std::int64_t now) = 0;
    // Every token, by login and then by creation.
    virtual result<std::vector<tokenRecord>> listTokens() = 0;
    // The account's tokens, oldest first; none for an unknown account.
    virtual result<std::vector<tokenRecord>> tokensOf(std::int64_t accountID) = 0;
    // False when there is no token with this ID.
    virtual result<bool> revokeToken(std::string_view tokenID) = 0;
    // False when the account has no token with this ID.
    virtual result<bool> revokeTokenOf(std::int64_t accountID, std::string_view tokenID) = 0;

    // False when the login is taken.
    virtual result<bool> createAccount(std::string_view login, std::string_view passwordHash,
                                       std::int64_t now) = 0;
    // False when there is no such account. Ends the account's sessions.
    virtual result<bool> setPassword(std::string_view login, std::string_view passwordHash) = 0;
    // Nothing when there is no such account.
    virtual result<std::optional<credentials>> credentialsFor(std::string_view login) = 0;
    // Every account, by login.
    virtual result<std::vector<accountSummary>> listAccounts() = 0;
    // Removes the account with its tokens, sessions and notes; false when there is none.
    virtual result<bool> removeAccount(std::string_view login) = 0;
    // Whether the account's notes have room for `bytes` more under its
    // limit: `overQuota`, the refusal a write past it gets, when they have
    // not. A read only: a large write is refused by it before it starts,
    // and each of its statements is checked all the same.
    virtual status roomFor(std::int64_t accountID, std::int64_t bytes) = 0;
};

} // namespace quib::quibd::store
