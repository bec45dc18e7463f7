/*
 * Makes random tokens and IDs with libsodium, hashes tokens, and checks the shape of what clients
 * send. A token's path is newToken, then tokenHash for what is stored; on a request, bearerToken
 * cuts it out of the header and wellFormedToken tests it. Nothing here keeps state.
 */
#include "server/auth.hpp"

#include <algorithm>
#include <array>
#include <sodium.h>

namespace quib::server {

namespace {

constexpr std::string_view tokenPrefix = "quib_";
constexpr std::size_t tokenBytes = 32;
// sodium_base64_ENCODED_LEN counts the terminating NUL.
constexpr std::size_t tokenTextLength =
    sodium_base64_ENCODED_LEN(tokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1;

// `bytes` must be at most 32, the size of `raw`. The text has room for the NUL that sodium_bin2hex
// writes, which is then dropped: 6 bytes need 13 characters and leave 12.
std::string randomHex(std::size_t bytes) {
    std::array<unsigned char, 32> raw{};
    randombytes_buf(raw.data(), bytes);
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), bytes);
    hex.pop_back();
    return hex;
}

bool lowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

std::string newToken() {
    std::array<unsigned char, tokenBytes> raw{};
    randombytes_buf(raw.data(), raw.size());
    // 32 bytes encode to 43 characters without padding; the 44th holds the NUL until pop_back.
    std::string text(tokenTextLength + 1, '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.pop_back();
    sodium_memzero(raw.data(), raw.size());
    return std::string(tokenPrefix) + text;
}

// Tests prefix, length and alphabet only; whether such a token exists is for the store to say.
bool wellFormedToken(std::string_view token) {
    if (!token.starts_with(tokenPrefix)) return false;
    token.remove_prefix(tokenPrefix.size());
    return token.size() == tokenTextLength && std::ranges::all_of(token, base64url);
}

std::string tokenHash(std::string_view token) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

// The view returned points into the header value, so it lasts no longer than that text. A value of
// "BEARER", two spaces, "abc" and a tab gives "abc"; "Bearer" alone, or with only spaces after it,
// gives nothing.
std::optional<std::string_view> bearerToken(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer";
    if (authorization.size() <= scheme.size() ||
        !std::ranges::equal(authorization.substr(0, scheme.size()), scheme,
                            [](char a, char b) { return (a | 0x20) == b; }) ||
        authorization[scheme.size()] != ' ')
        return std::nullopt;
    std::string_view token = authorization.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
    if (token.empty()) return std::nullopt;
    return token;
}

std::string newNoteID() {
    return randomHex(16);
}

bool wellFormedNoteID(std::string_view id) {
    return lowerHex(id, 32);
}

std::string newTokenID() {
    return randomHex(6);
}

bool wellFormedTokenID(std::string_view id) {
    return lowerHex(id, 12);
}

} // namespace quib::server
