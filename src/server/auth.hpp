#pragma once
// Credentials at the edge of the service: tokens are made and hashed here, and
// only the hash travels further. Random values come from the OS source
// (through libsodium, whose sodium_init() must have succeeded first).

#include <optional>
#include <string>
#include <string_view>

namespace quib::server {

// "quib_" followed by 32 random bytes, base64url without padding (48 bytes in all).
std::string newToken();

// Whether the text has the exact shape of a token from newToken(). Anything
// else is refused before the store is asked.
bool wellFormedToken(std::string_view token);

// What the store keeps of a token: its SHA-256, as 64 lowercase hex digits.
std::string tokenHash(std::string_view token);

// The token of an "Authorization: Bearer <token>" header value (the scheme
// matched without regard to case), or nothing when the value is not of that form.
std::optional<std::string_view> bearerToken(std::string_view authorization);

// A new note ID: 16 random bytes as 32 lowercase hex digits.
std::string newNoteID();
bool wellFormedNoteID(std::string_view id);

// A token's public ID, shown in listings and used to revoke it: 6 random bytes
// as 12 lowercase hex digits. It tells nothing about the token itself.
std::string newTokenID();
bool wellFormedTokenID(std::string_view id);

} // namespace quib::server
