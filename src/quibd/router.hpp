#pragma once
// Every route the service answers is one row of one table: its method, its
// path, who may call it, the lane it runs on and its handler. The head
// check, the choice of lane, 404 and 405 with Allow, and dispatch all read
// that table and nothing else, so a new route is one row.
//
// A request's head is routed before a byte of its body is read: a path
// that is no route, a method the path does not take, and a caller who may
// not call it are answered there. Whoever the head names (a token's
// account, a browser's session) is looked up once, there, and handed to
// the handler. A form's CSRF token is checked once its body is in, before
// the handler runs, and the form is handed to the handler read.

#include "quibd/auth/session.hpp"
#include "quibd/http/lanes.hpp"
#include "quibd/http/message.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/multipart.hpp"
#include "quibd/service/handler_context.hpp"
#include "quibd/settings/budgets.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quib::quibd {

// Who may call a route.
enum class caller : std::uint8_t {
    anyone,
    token,        // quib, with a bearer token: 401 without a valid one
    tokenInRead,  // the same, the token looked up by the handler with what it
                  // reads (one round trip): the head refuses only a missing
                  // or malformed token, so the row takes a small body at most
    session,      // a signed-in browser: sent to sign in without one
    sessionIfAny, // anyone, and the browser's session when it has one
};

// How a route's refusals read: JSON for quib, an HTML page for browsers.
enum class face : std::uint8_t { json, page };

// The form a route takes, read before its handler runs and refused when it
// cannot be read (400) or does not carry the CSRF token of the browser's
// secret (403).
enum class formCheck : std::uint8_t {
    none,
    form,      // a form (urlencoded), with the session's token as "csrf"
    multipart, // a form with a file, with the session's token as the part "csrf"
    signIn,    // a form of a browser not signed in: the token of its sign-in cookie
};

// What a handler is given.
struct routeCall {
    const service::handlerContext& s;
    const http::httpRequest& request;
    std::string_view id;                   // the path's {id}; "" when it has none
    const store::account* owner = nullptr; // a token route's account
    const auth::session* browser =
        nullptr; // a session route's browser (sessionIfAny: null if none)
    const pages::formFields* form = nullptr;             // formCheck::form and signIn: the form
    const std::vector<pages::formPart>* parts = nullptr; // formCheck::multipart: its parts
};

// A row's fields past its handler, named where the row is written.
struct routeTerms {
    // The most of a body it takes; 0: the server's limit (1 MiB).
    std::size_t bodyLimit = 0;
    // The body goes to a file as it arrives, never to memory (an archive to
    // import): held against the disk for such bodies, not the memory budget.
    bool bodyToFile = false;
    formCheck form = formCheck::none;
    // The page for a form that did not come from this route's page (its CSRF
    // token is wrong or missing), when it is not the notes pages' own.
    http::httpResponse (*refusedForm)(const routeCall&) = nullptr;
    // A write that is not counted against its account's write rate (signing
    // out must always work).
    bool beyondWriteRate = false;
    // For a row whose requests are heavy only sometimes: whether this one is
    // (it then runs on the heavy lane instead of `where`), from its head.
    bool (*heavyWhen)(const http::httpRequest&) = nullptr;
    // How long the store may work on one of its requests on the heavy lane;
    // 0: the heavy lane's budget.
    std::chrono::milliseconds workBudget{0};
};

struct route {
    std::string_view method; // one per row; HEAD is answered as GET
    std::string_view path;   // below the base path; "{id}" stands for one segment
    caller who;
    http::lane where;
    face answers;
    http::httpResponse (*handler)(const routeCall&);
    routeTerms terms = {};
};

// The table, in the order its rows are matched.
std::span<const route> routeTable();

// The decision on a request's head: the reply that refuses it, or the lane
// and handler that answer it once its body is in.
http::headVerdict routeHead(const service::handlerContext& s, const http::httpRequest& request);

// A request answered the whole way in this process: its head routed, then
// its handler run. For tests and fuzzing; the server runs the two apart.
http::httpResponse handleRequest(const service::handlerContext& s,
                                 const http::httpRequest& request);

} // namespace quib::quibd
