/*
 * Makes, checks and hashes the secrets that sign someone in: tokens, browser secrets, passwords
 * and form tokens, and the public IDs beside them. Tokens and browser secrets share randomText()
 * and its shape check, while note and token IDs share randomHex() and lowerHex(). Password hashing
 * and checking both pass through one process-wide semaphore, which bounds how much memory they
 * hold together. A form token is not kept: csrfMatches() derives it again from the browser's
 * secret and compares.
 */
#include "quibd/auth/credentials.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <semaphore>
#include <sodium.h>
#include <thread>

namespace quib::quibd::auth {

namespace {

constexpr std::string_view tokenPrefix = "quib_";
// 32 bytes make 43 characters without padding, so a token with its 5-character prefix has 48.
// Changing this number makes every token and browser secret already handed out fail the shape
// check.
constexpr std::size_t randomBytes = 32; // of a token and of a browser secret
// sodium_base64_ENCODED_LEN counts the terminating NUL.
constexpr std::size_t randomTextLength =
    sodium_base64_ENCODED_LEN(randomBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1;

std::string base64url(const unsigned char* bytes, std::size_t size) {
    // The size counts the NUL that sodium_bin2base64 writes, so the buffer is one longer than the
    // text until pop_back().
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.pop_back(); // the terminating NUL
    return text;
}

bool base64urlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// 32 random bytes in base64url.
std::string randomText() {
    std::array<unsigned char, randomBytes> raw{};
    randombytes_buf(raw.data(), raw.size());
    std::string text = base64url(raw.data(), raw.size());
    // An ordinary clearing of a buffer that is not read again may be optimised away;
    // sodium_memzero is not.
    sodium_memzero(raw.data(), raw.size());
    return text;
}

bool wellFormedRandomText(std::string_view text) {
    return text.size() == randomTextLength && std::ranges::all_of(text, base64urlCharacter);
}

// `bytes` must be at most 32, the size of `raw`; nothing here checks it. The callers pass 16 and
// 6.
std::string randomHex(std::size_t bytes) {
    std::array<unsigned char, 32> raw{};
    randombytes_buf(raw.data(), bytes);
    // Two digits a byte and one place for the NUL: 6 bytes need 13, and 12 remain after
    // pop_back().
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

// Each password check holds 64 MiB while it runs: a burst of sign-ins waits
// here instead of exhausting memory.
std::counting_semaphore<>
    passwordChecks(static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));

// Holds one place in passwordChecks for its lifetime, so that each return path gives it back. A
// copy would release a place it never acquired and let too many checks run, hence no copying.
struct passwordCheckSlot {
    passwordCheckSlot() { passwordChecks.acquire(); }
    ~passwordCheckSlot() { passwordChecks.release(); }
    passwordCheckSlot(const passwordCheckSlot&) = delete;
    passwordCheckSlot& operator=(const passwordCheckSlot&) = delete;
};

} // namespace

std::string newToken() {
    return std::string(tokenPrefix) + randomText();
}

bool wellFormedToken(std::string_view token) {
    return token.starts_with(tokenPrefix) && wellFormedRandomText(token.substr(tokenPrefix.size()));
}

std::string tokenHash(std::string_view token) {
    // The hash has no salt, so the same token gives the same digits each time and the hash can
    // serve as a look-up key, as currentSession() uses it.
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

std::optional<std::string_view> bearerToken(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer";
    // The length test comes first because it guarantees a character at scheme.size(). Setting bit
    // 0x20 turns an upper-case ASCII letter into its lower-case one, so "BEARER x" matches, while
    // "Bearerx" fails for want of the space.
    if (authorization.size() <= scheme.size() ||
        !std::ranges::equal(authorization.substr(0, scheme.size()), scheme,
                            [](char a, char b) { return (a | 0x20) == b; }) ||
        authorization[scheme.size()] != ' ')
        return std::nullopt;
    // The rest still begins with the space just tested; the loop below drops it along with any
    // further ones.
    std::string_view token = authorization.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
    // A scheme followed by nothing but blanks is treated like a missing token.
    if (token.empty()) return std::nullopt;
    return token;
}

bool validLogin(std::string_view login) {
    // The size is in bytes, which equals characters here because only ASCII passes. A "-" is
    // accepted anywhere but in front.
    return !login.empty() && login.size() <= 64 && !login.starts_with('-') &&
           std::ranges::all_of(login, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '@' || c == '+' || c == '-';
           });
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

result<std::string> hashPassword(std::string_view password) {
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    // Taken before the memory is allocated and held until the function returns, on failure too.
    // The call blocks while all places are in use.
    const passwordCheckSlot slot;
    // The string written to `hash` holds the salt and the limits as well as the digest, so
    // passwordMatches() needs nothing else to check against it.
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail("out of memory hashing the password");
    return std::string(hash.data());
}

bool passwordMatches(std::string_view hash, std::string_view password) {
    // libsodium wants the stored string NUL-terminated within its size.
    std::array<char, crypto_pwhash_STRBYTES> stored{};
    // With ">=" at least one byte of the zeroed array stays untouched after the copy and ends the
    // string. A hash that fills the array is refused before a slot is taken.
    if (hash.size() >= stored.size()) return false;
    std::ranges::copy(hash, stored.begin());
    const passwordCheckSlot slot;
    return crypto_pwhash_str_verify(stored.data(), password.data(), password.size()) == 0;
}

void spendPasswordCheck(std::string_view password) {
    // The hash of random bytes nobody kept, made with the interactive limits
    // hashPassword() uses, so checking against it costs the same.
    constexpr std::string_view dummy = "$argon2id$v=19$m=65536,t=2,p=1$+oqalYNipevTLv+UVf0M1A$"
                                       "8k719BnF/MB6C04mtNxZAiyiAILLHSQy4Ony/9MoqrQ";
    (void)passwordMatches(dummy, password);
}

std::optional<std::string> passwordProblem(std::string_view password) {
    // Counts decoded characters, not bytes: ten times "é" in UTF-8 is 20 bytes but 10 characters,
    // which is enough. The upper limit is in bytes.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < password.size(); ++characters)
        at += decodeRune(password, at).length;
    if (characters < 10) return "a password needs at least 10 characters";
    if (password.size() > 1024) return "a password may have at most 1024 bytes";
    return std::nullopt;
}

std::string newBrowserSecret() {
    return randomText();
}

bool wellFormedBrowserSecret(std::string_view secret) {
    return wellFormedRandomText(secret);
}

// The secret is the HMAC key and the fixed purpose is the message, so the result differs from the
// secret's tokenHash(). Changing the purpose invalidates the forms already open in browsers.
std::string csrfToken(std::string_view secret) {
    constexpr std::string_view purpose = "quib form token";
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(purpose.data()),
                                  purpose.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return base64url(mac.data(), mac.size());
}

bool csrfMatches(std::string_view secret, std::string_view given) {
    const std::string expected = csrfToken(secret);
    // sodium_memcmp reads expected.size() bytes from both sides, so the lengths must be equal
    // before it runs. Its time does not depend on where the first difference lies.
    return given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

} // namespace quib::quibd::auth
