/*
 * Lets a test drive the service without a socket: requests are encoded here, and callers are
 * written straight into the store. Accounts come first, since a session is started for an
 * account's ID. Tokens and browser secrets reach the store only as hashes, while the plain value
 * goes back to the test to send in its requests. Handlers and stored rows take their time from the
 * same `clock`.
 */
#include "service_fixture.hpp"

#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/router.hpp"

#include <cctype>
#include <gtest/gtest.h>

namespace quibtest {

quib::quibd::service::serviceSettings testSettings() {
    return {.basePath = "/quib", .listLimit = 1000, .publicURL = "http://127.0.0.1:8787/quib"};
}

std::string formBody(const formFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        // Only the value is encoded, so a name must not hold '&' or '='. Field q with value "a b"
        // gives q=a%20b.
        body += name + "=" +
                quib::percentEncode(value, [](unsigned char c) { return std::isalnum(c) != 0; });
    }
    return body;
}

multipartForm multipartBody(const formFields& fields, const std::string& fileField,
                            const std::string& fileName, const std::string& fileBytes) {
    // The boundary is fixed, so no value or file may contain it as a delimiter line, or its part
    // would end early.
    const std::string boundary = "----quibtestboundary";
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    if (!fileField.empty())
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField +
                "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/zip\r\n\r\n" +
                fileBytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {.contentType = "multipart/form-data; boundary=" + boundary, .body = std::move(body)};
}

std::string sessionCookie(const std::string& secret) {
    return "quib_session=" + secret;
}

// The lambda reads `clock` at each call, so moving it changes the time the next request sees.
inProcess::inProcess(quib::quibd::store::store& db, quib::quibd::service::serviceSettings settings)
    : db(db), context{.db = db, .settings = std::move(settings), .now = [this] { return clock; }} {}

reply inProcess::call(const quib::quibd::http::httpRequest& request) const {
    return reply::of(quib::quibd::handleRequest(context, request));
}

std::int64_t inProcess::accountFor(const std::string& login, const std::string& passwordHash) {
    // A failed expectation does not stop the test; the lookup still runs, and 0 means no account
    // was found.
    EXPECT_TRUE(db.createAccount(login, passwordHash, clock).value_or(false)) << login;
    const auto found = db.credentialsFor(login);
    return found && *found ? (*found)->accountID : 0;
}

std::string inProcess::tokenFor(const std::string& login) {
    const std::string token = quib::quibd::auth::newToken();
    EXPECT_TRUE(
        db.addToken(login,
                    {quib::quibd::auth::newTokenID(), quib::quibd::auth::tokenHash(token), "test"},
                    clock)
            .has_value());
    return token;
}

std::string inProcess::sessionFor(std::int64_t accountID) {
    // In microseconds: 2,592,000,000,000, which needs 64 bits.
    constexpr std::int64_t days30 = 30 * 86'400'000'000;
    const std::string secret = quib::quibd::auth::newBrowserSecret();
    EXPECT_TRUE(
        db.startSession(quib::quibd::auth::tokenHash(secret), accountID, clock, clock + days30)
            .has_value());
    return secret;
}

} // namespace quibtest
