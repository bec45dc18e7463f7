#pragma once
// Credentials at the edge of the service: tokens are made and hashed here, and
// only the hash travels further. Random values come from the OS source
// (through libsodium, whose sodium_init() must have succeeded first).

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::auth {

// "quib_" followed by 32 random bytes, base64url without padding (48 bytes in all).
std::string newToken();

// Whether the text has the exact shape of a token from newToken(). Anything
// else is refused before the store is asked.
bool wellFormedToken(std::string_view token);

// What the store keeps of a token or a session secret: its SHA-256, as 64
// lowercase hex digits.
std::string tokenHash(std::string_view token);

// The token of an "Authorization: Bearer <token>" header value (the scheme
// matched without regard to case), or nothing when the value is not of that form.
std::optional<std::string_view> bearerToken(std::string_view authorization);

// A login is 1 to 64 of A-Z a-z 0-9 . _ @ + -, not starting with "-".
bool validLogin(std::string_view login);

// A new note ID: 16 random bytes as 32 lowercase hex digits.
std::string newNoteID();
bool wellFormedNoteID(std::string_view id);

// A token's public ID, shown in listings and used to revoke it: 6 random bytes
// as 12 lowercase hex digits. It tells nothing about the token itself.
std::string newTokenID();
bool wellFormedTokenID(std::string_view id);

// Passwords: Argon2id through libsodium's crypto_pwhash_str, at its
// interactive limits. Only a few checks run at once, as each takes 64 MiB.
result<std::string> hashPassword(std::string_view password);
// False for a wrong password and for a hash that is not one of ours.
bool passwordMatches(std::string_view hash, std::string_view password);
// Checks the password against a dummy hash and forgets the answer: a sign-in
// for a login without a password takes as long as one with.
void spendPasswordCheck(std::string_view password);
// What is wrong with a new password, or nothing: at least 10 characters, at
// most 1024 bytes.
std::optional<std::string> passwordProblem(std::string_view password);

// A browser's secret (a session's, or a signed-out browser's for its sign-in
// form): 32 random bytes, base64url. The store keeps only its tokenHash().
std::string newBrowserSecret();
bool wellFormedBrowserSecret(std::string_view secret);
// The token that forms must carry for that secret: an HMAC of it, so the
// server recomputes it instead of storing it.
std::string csrfToken(std::string_view secret);
bool csrfMatches(std::string_view secret, std::string_view given);

} // namespace quib::quibd::auth
