#include "quibd/router.hpp"

#include "common/io.hpp"
#include "common/mapped_file.hpp"
#include "quibd/api/bearer.hpp"
#include "quibd/api/json_reply.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/http/client_address.hpp"
#include "quibd/pages/page_kit.hpp"
#include "quibd/service/retry_after.hpp"
#include "quibd/store/work_deadline.hpp"

#include <atomic>
#include <boost/context/detail/exception.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace quib::quibd {

namespace {

// The path below the base path, or nothing for a path outside it.
std::optional<std::string_view> belowBase(std::string_view base, std::string_view path) {
    if (!path.starts_with(base)) return std::nullopt;
    path.remove_prefix(base.size());
    if (!path.empty() && !path.starts_with('/')) return std::nullopt; // "/quibble" is not "/quib"
    return path;
}

// Names the base path, so that whoever has the wrong URL learns the right one.
http::httpResponse outsideBasePath(const service::handlerContext& s) {
    return api::errorResponse(404, "not found: this service's paths begin with " +
                                       s.settings.basePath + "; give quib a URL that ends in " +
                                       s.settings.basePath);
}

// Whether the path fits the pattern, each "{id}" standing for one segment
// that is not empty; `id` is set to it.
bool matches(std::string_view pattern, std::string_view path, std::string_view& id) {
    constexpr std::string_view hole = "{id}";
    std::string_view segment;
    for (;;) {
        const std::size_t at = pattern.find(hole);
        if (at == std::string_view::npos) {
            if (pattern != path) return false;
            id = segment;
            return true;
        }
        if (path.substr(0, at) != pattern.substr(0, at)) return false;
        path.remove_prefix(at);
        pattern.remove_prefix(at + hole.size());
        const std::size_t end = std::min(path.find('/'), path.size());
        if (end == 0) return false;
        segment = path.substr(0, end);
        path.remove_prefix(end);
    }
}

// The methods the rows of a path pattern take, as an Allow header lists them.
std::string allowedMethods(std::string_view pattern) {
    std::string allow;
    for (const route& r : routeTable()) {
        if (r.path != pattern) continue;
        if (!allow.empty()) allow += ", ";
        allow += r.method;
        if (r.method == "GET") allow += ", HEAD";
    }
    return allow;
}

http::httpResponse methodNotAllowed(const service::handlerContext& s, face answers,
                                    std::string_view allow) {
    return answers == face::json ? api::jsonMethodNotAllowed(allow)
                                 : pages::methodNotAllowedPage(s, allow);
}

// A proxy's forwarding headers from a peer that is not trusted are ignored,
// so every client behind that proxy counts as the proxy (one throttle, one
// connection limit for all): said once a minute at most, naming the peer
// and the option that fixes it.
void warnOfUntrustedForwarding(const service::handlerContext& s, const http::httpRequest& request) {
    if (request.forwardedFor.empty() && request.forwarded.empty()) return;
    if (http::trustedPeer(request.clientAddress, s.settings.trustedProxies)) return;
    static std::atomic<std::int64_t> lastWarned{0}; // 0: never
    constexpr std::int64_t minute = 60'000'000;
    const std::int64_t now = s.now();
    std::int64_t last = lastWarned.load();
    if ((last != 0 && now - last < minute) || !lastWarned.compare_exchange_strong(last, now))
        return;
    writeLine(stderr, "quibd: warning: " + request.clientAddress +
                          " sent X-Forwarded-For or Forwarded, which is ignored since it is "
                          "not a trusted proxy; if it is your reverse proxy, start quibd with "
                          "--trusted-proxy " +
                          request.clientAddress);
}

http::httpResponse tooLarge(const service::handlerContext& s, face answers, std::size_t limit) {
    return answers == face::json
               ? api::errorResponse(413, "request body is larger than " +
                                             std::to_string(limit / 1024) + " KiB")
           : limit > settings::smallFormLimit ? pages::uploadTooLargePage(s, limit)
                                              : pages::formTooLargePage(s);
}

// Who the head says is calling, once looked up.
struct callerFound {
    std::optional<store::account> owner;
    std::optional<auth::session> browser;
};

// The caller a row asks for, or the reply that turns the request away.
std::expected<callerFound, http::httpResponse>
identify(const service::handlerContext& s, const route& row, const http::httpRequest& request) {
    callerFound found;
    switch (row.who) {
    case caller::anyone:
        break;
    case caller::token: {
        auto owner = api::tokenAccount(s, request);
        if (!owner) return std::unexpected(std::move(owner).error());
        found.owner = std::move(*owner);
        break;
    }
    case caller::tokenInRead:
        if (auto hash = api::givenTokenHash(request); !hash) return std::unexpected(hash.error());
        break;
    case caller::session:
    case caller::sessionIfAny: {
        auto browser = auth::currentSession(s.db, request, s.now());
        if (!browser) return std::unexpected(pages::storeFailurePage(s, browser.error()));
        if (!*browser && row.who == caller::session)
            return std::unexpected(pages::signInFirst(s, request));
        found.browser = std::move(*browser);
        break;
    }
    }
    return found;
}

// Whose turn a request takes on the shared lanes: its caller's account, or,
// for one without, the client it comes from.
std::string shareOf(const callerFound& found, std::string_view client) {
    const store::account* caller = found.owner     ? &*found.owner
                                   : found.browser ? &found.browser->owner
                                                   : nullptr;
    if (caller != nullptr) return "account:" + std::to_string(caller->id);
    return "address:" + std::string(client);
}

// A write past its account's rate is refused from its head, its body
// unread: the account is told when to come back.
std::optional<http::httpResponse> pastWriteRate(const service::handlerContext& s, const route& row,
                                                const callerFound& found) {
    // Every method but GET changes something, whichever lane runs it (an
    // import runs in slices off the committing thread, and counts all the same).
    if (s.writes == nullptr || row.method == "GET" || row.terms.beyondWriteRate)
        return std::nullopt;
    const store::account* writer = found.owner     ? &*found.owner
                                   : found.browser ? &found.browser->owner
                                                   : nullptr;
    if (writer == nullptr) return std::nullopt;
    const std::int64_t wait = s.writes->secondsUntilWrite(writer->id, s.now());
    if (wait == 0) return std::nullopt;
    http::httpResponse refusal = row.answers == face::json
                                     ? api::jsonTooManyWrites(s.writes->perMinute(), wait)
                                     : pages::tooManyWritesPage(s, s.writes->perMinute(), wait);
    service::sayRetryAfter(refusal, wait);
    return refusal;
}

// The secret whose CSRF token a route's form must carry: the session's, or
// for signing in the browser's sign-in cookie; nothing when it has none.
std::optional<std::string_view> formSecret(const route& row, const routeCall& call) {
    if (row.terms.form != formCheck::signIn)
        return call.browser ? std::optional<std::string_view>(call.browser->secret) : std::nullopt;
    const auto secret = auth::cookieValue(call.request.cookie, auth::signInCookie);
    if (!secret || !auth::wellFormedBrowserSecret(*secret)) return std::nullopt;
    return secret;
}

// A route's form as read, kept while its handler runs.
struct readForm {
    pages::formFields fields;
    std::vector<pages::formPart> parts;
    std::string_view token;            // its CSRF token
    std::optional<mappedFile> spooled; // the body, when it went to a file: the parts' bytes
};

// Reads the route's form into `into`, or says why it cannot be read.
bool readRouteForm(const route& row, const http::httpRequest& request, readForm& into) {
    if (row.terms.form == formCheck::multipart) {
        std::string_view body = request.body;
        if (request.bodyFile) {
            auto mapped = mappedFile::map(request.bodyFile->value,
                                          static_cast<std::size_t>(request.bodyFileBytes));
            if (!mapped) return false;
            body = into.spooled.emplace(std::move(*mapped)).bytes();
        }
        auto read = pages::parseMultipart(request.contentType, body);
        if (!read) return false;
        into.parts = std::move(*read);
        if (const pages::formPart* csrf = pages::partNamed(into.parts, "csrf"))
            into.token = csrf->bytes;
        return true;
    }
    auto read = pages::parseForm(request.body);
    if (!read) return false;
    into.fields = std::move(*read);
    into.token = pages::formValue(into.fields, "csrf").value_or("");
    return true;
}

// A sign-in form without the cookie its token is made from cannot carry a
// good one: refused from the head, its body unread (the refusal, read with
// no fields, gives a fresh cookie to sign in with).
std::optional<http::httpResponse> formRefusedByHead(const service::handlerContext& s,
                                                    const route& row,
                                                    const http::httpRequest& request,
                                                    std::string_view id) {
    if (row.terms.form != formCheck::signIn) return std::nullopt;
    const pages::formFields none;
    const routeCall call{.s = s, .request = request, .id = id, .form = &none};
    if (formSecret(row, call)) return std::nullopt;
    return row.terms.refusedForm(call);
}

// The handler, run once the route's form is read and carries its token.
http::httpResponse answerCall(const route& row, routeCall call, readForm& form) {
    if (row.terms.form == formCheck::none) return row.handler(call);
    if (!readRouteForm(row, call.request, form)) return pages::badFormPage(call.s, call.browser);
    if (row.terms.form == formCheck::multipart)
        call.parts = &form.parts;
    else
        call.form = &form.fields;
    const auto secret = formSecret(row, call);
    if (secret && auth::csrfMatches(*secret, form.token)) return row.handler(call);
    return row.terms.refusedForm != nullptr ? row.terms.refusedForm(call)
                                            : pages::expiredFormPage(call.s, *call.browser);
}

// The handler, and a failure it throws (out of memory, say) answered as
// the route answers.
http::httpResponse dispatch(const service::handlerContext& s, const route& row,
                            const http::httpRequest& request, std::string_view id,
                            const callerFound& found) {
    readForm form;
    try {
        http::httpResponse reply =
            answerCall(row,
                       {s, request, id, found.owner ? &*found.owner : nullptr,
                        found.browser ? &*found.browser : nullptr},
                       form);
        pages::wipeForm(form.fields); // a password, say; the server wipes the body it came in
        return reply;
    } catch (const boost::context::detail::forced_unwind&) {
        throw; // a request's own stack unwound as the server stops: not a failure
    } catch (...) {
        return row.answers == face::json ? api::jsonInternalError() : pages::internalErrorPage(s);
    }
}

} // namespace

http::headVerdict routeHead(const service::handlerContext& s, const http::httpRequest& request) {
    const auto below = belowBase(s.settings.basePath, request.path);
    if (!below) return outsideBasePath(s);
    // The first pattern the path fits is its route's; that pattern's rows
    // alone say which methods it takes.
    const route* samePath = nullptr;
    std::string_view id;
    for (const route& r : routeTable())
        if (matches(r.path, *below, id)) {
            samePath = &r;
            break;
        }
    const route* row = nullptr;
    if (samePath != nullptr)
        for (const route& r : routeTable())
            if (r.path == samePath->path && r.method == request.method) {
                row = &r;
                break;
            }
    // The API's clients read JSON; a person who typed an address is shown
    // the pages there are.
    if (samePath == nullptr)
        return below->starts_with("/cli/") || *below == "/cli" ? api::jsonNotFound()
                                                               : pages::noSuchPage(s);
    if (row == nullptr)
        return methodNotAllowed(s, samePath->answers, allowedMethods(samePath->path));

    warnOfUntrustedForwarding(s, request);
    auto found = identify(s, *row, request);
    if (!found) return std::move(found).error();
    if (auto refused = pastWriteRate(s, *row, *found)) return std::move(*refused);
    if (auto refused = formRefusedByHead(s, *row, request, id)) return std::move(*refused);
    const http::lane where = row->terms.heavyWhen != nullptr && row->terms.heavyWhen(request)
                                 ? http::lane::heavy
                                 : row->where;
    std::string client =
        clientAddressOf({request.clientAddress, request.forwardedFor, request.forwarded},
                        s.settings.trustedProxies);
    std::string share = shareOf(*found, client);
    http::admitted verdict{
        .where = where,
        .bodyLimit = row->terms.bodyLimit,
        .tooLarge = {},
        .bodyToFile = row->terms.bodyToFile,
        .client = std::move(client),
        .share = std::move(share),
        .answer =
            [&s, row, where, id = std::string(id),
             found = std::move(*found)](const http::httpRequest& whole) {
                if (where != http::lane::heavy && where != http::lane::transfer)
                    return dispatch(s, *row, whole, id, found);
                const store::workDeadline budget(row->terms.workBudget.count() != 0
                                                     ? row->terms.workBudget
                                                     : s.settings.heavyWorkBudget);
                return dispatch(s, *row, whole, id, found);
            },
        // What a write answers when the commit holding it failed.
        .unsaved =
            [&s, row](const error& e) {
                return row->answers == face::json ? api::storeFailureReply(e)
                                                  : pages::storeFailurePage(s, e);
            }};
    if (row->terms.bodyLimit != 0)
        verdict.tooLarge = tooLarge(s, row->answers, row->terms.bodyLimit);
    return verdict;
}

http::httpResponse handleRequest(const service::handlerContext& s,
                                 const http::httpRequest& request) {
    http::headVerdict verdict = routeHead(s, request);
    if (auto* refusal = std::get_if<http::httpResponse>(&verdict)) return std::move(*refusal);
    return std::get<http::admitted>(verdict).answer(request);
}

} // namespace quib::quibd
