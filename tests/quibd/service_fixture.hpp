#pragma once
// The service answered in this process, as the in-process tests of the
// routes, the API and the pages use it: a handler context over a store with
// the clock under the test's control, the callers it admits (a token's
// account, a browser's session), and requests encoded as clients send them.

#include "quibd/http/message.hpp"
#include "quibd/service/handler_context.hpp"
#include "quibd/store/store.hpp"
#include "reply.hpp"
#include "store_fixture.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quibtest {

// What a test's service is given unless it says otherwise: the packaged base
// path, the default listing limit and the address quibd listens on.
quib::quibd::service::serviceSettings testSettings();

// A form's fields as a browser sends them (application/x-www-form-urlencoded):
// every byte but letters and digits percent-encoded.
using formFields = std::vector<std::pair<std::string, std::string>>;
std::string formBody(const formFields& fields);

// A form with a file, as a browser sends one (multipart/form-data): its
// fields, then the file as the part `fileField`.
struct multipartForm {
    std::string contentType;
    std::string body;
};
multipartForm multipartBody(const formFields& fields, const std::string& fileField = {},
                            const std::string& fileName = {}, const std::string& fileBytes = {});

// The cookie header of a signed-in browser.
std::string sessionCookie(const std::string& secret);

class inProcess {
  public:
    explicit inProcess(quib::quibd::store::store& db,
                       quib::quibd::service::serviceSettings settings = testSettings());
    inProcess(const inProcess&) = delete; // the context's clock reads this one's
    inProcess& operator=(const inProcess&) = delete;

    quib::quibd::store::store& db;
    std::int64_t clock = t0;
    quib::quibd::service::handlerContext context;

    // The request answered the whole way: head routed, then its handler.
    reply call(const quib::quibd::http::httpRequest& request) const;

    // A new account with the password hash given, and its ID.
    std::int64_t accountFor(const std::string& login, const std::string& passwordHash = "unused");
    // A new bearer token for the login, its account made on first use.
    std::string tokenFor(const std::string& login);
    // A signed-in browser's secret for the account, its session good for 30 days.
    std::string sessionFor(std::int64_t accountID);
};

// A test of the service on each store engine: a fresh, empty store, and the
// service over it.
class serviceTest : public ::testing::TestWithParam<storeEngine> {
  protected:
    scratchDir dir;
    std::unique_ptr<quib::quibd::store::store> db = GetParam().open(dir.path);
    inProcess service{*db};
    std::int64_t& clock = service.clock;
    quib::quibd::service::handlerContext& context = service.context;

    // How many notes the account's listing shows.
    std::int64_t listedCount(std::int64_t accountID) {
        std::int64_t n = 0;
        EXPECT_TRUE(db->listNotes(accountID, 100, 1 << 30, [&](const quib::noteView&) {
                          ++n;
                          return true;
                      }).has_value());
        return n;
    }
};

} // namespace quibtest
