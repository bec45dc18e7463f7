/*
 * Routes each HTTP request by its path below the base path to the page handlers, the health check
 * or the JSON endpoints under /cli, and turns what the store returns into a status and a body.
 * handleRequest resolves the bearer token to an account before it touches notes, and that
 * account's id goes along with each store call on them. checkRequestHead applies the base path and
 * token tests using nothing of the body. Failures of the store are turned into replies in one
 * place, so the endpoints differ in their success and not-found answers alone.
 */
#include "quibd/api.hpp"

#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "quibd/auth.hpp"
#include "quibd/notes_page.hpp"
#include "quibd/page.hpp"
#include "quibd/store_failure.hpp"

#include <simdjson.h>

namespace quib::quibd {

namespace {

constexpr std::string_view jsonType = "application/json; charset=utf-8";

// no-store keeps caches from holding account data, and nosniff keeps a browser from treating the
// JSON as another type.
httpResponse jsonResponse(int status, std::string body) {
    return {status,
            std::string(jsonType),
            {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
            std::move(body)};
}

httpResponse noteResponse(int status, const noteView& note) {
    std::string body;
    appendNoteJSON(body, note);
    return jsonResponse(status, std::move(body));
}

httpResponse methodNotAllowed(std::string_view allow) {
    httpResponse reply = errorResponse(405, "method not allowed");
    reply.headers.emplace_back("Allow", std::string(allow));
    return reply;
}

httpResponse notFound() {
    return errorResponse(404, "not found");
}

// The path below the base path, or nothing for a path outside it.
std::optional<std::string_view> belowBase(const handlerContext& s, std::string_view path) {
    // With base "/quib", the path "/quib/cli/notes" leaves "/cli/notes", and "/quib" itself leaves
    // an empty path, which is not the same as nothing. The base must not end in a slash, or the
    // rest would lack its leading one and be refused below. The result is a view into the caller's
    // path.
    const std::string_view base = s.settings.basePath;
    if (!path.starts_with(base)) return std::nullopt;
    path.remove_prefix(base.size());
    if (!path.empty() && !path.starts_with('/')) return std::nullopt; // "/quibble" is not "/quib"
    return path;
}

// Names the base path, so that whoever has the wrong URL learns the right one.
httpResponse outsideBasePath(const handlerContext& s) {
    return errorResponse(404, "not found: this service's paths begin with " + s.settings.basePath +
                                  "; give quib a URL that ends in " + s.settings.basePath);
}

httpResponse health(const handlerContext& s) {
    if (auto answered = s.db.ping(); !answered) {
        (void)answerStoreFailure(answered.error()); // logs it
        // The status is 503 whatever kind of failure the ping met, and the body gives no cause.
        httpResponse reply = jsonResponse(503, R"({"status":"unavailable"})");
        reply.headers.emplace_back("Retry-After", "1");
        return reply;
    }
    return jsonResponse(200, R"({"status":"ok"})");
}

httpResponse noteNotFound() {
    return errorResponse(404, "note not found");
}

// The texts are fixed, so the error's own wording does not reach the client. A status other than
// 503 and 507 is answered as 500.
httpResponse storeFailure(const error& e) {
    const storeFailureStatus answer = answerStoreFailure(e);
    if (answer.status == 503) {
        httpResponse reply = errorResponse(503, "the database is unavailable; try again shortly");
        reply.headers.emplace_back("Retry-After", "1");
        return reply;
    }
    if (answer.status == 507)
        return errorResponse(507, "the service's disk is full; nothing was saved");
    return errorResponse(500, "internal error");
}

// The account behind the request's bearer token, or the 401 reply.
std::expected<account, httpResponse> authenticate(const handlerContext& s,
                                                  const httpRequest& request) {
    // A request without credentials gets the bare challenge; one whose token was refused also gets
    // the invalid_token code, as bearer authentication prescribes.
    auto refuse = [](std::string_view message, bool tokenGiven) {
        httpResponse reply = errorResponse(401, message);
        reply.headers.emplace_back("WWW-Authenticate",
                                   tokenGiven ? R"(Bearer realm="quib", error="invalid_token")"
                                              : R"(Bearer realm="quib")");
        return std::unexpected(std::move(reply));
    };
    if (request.authorization.empty()) return refuse("missing bearer token", false);
    const auto token = bearerToken(request.authorization);
    // A malformed token is turned away before any hashing or database lookup, with the same
    // message as an unknown one, so the reply does not tell them apart.
    if (!token || !wellFormedToken(*token)) return refuse("invalid or revoked token", true);
    auto found = s.db.accountForToken(tokenHash(*token), s.now());
    // A failed lookup says nothing about the token, so it must not become a 401; an empty optional
    // further down is what means that no account matched.
    if (!found) return std::unexpected(storeFailure(found.error()));
    std::optional<account>& owner = *found;
    if (!owner) return refuse("invalid or revoked token", true);
    return std::move(*owner);
}

httpResponse listNotes(const handlerContext& s, const account& owner) {
    std::string body = "[";
    bool first = true;
    // A listed note's JSON is never shorter than its body.
    const auto budget = static_cast<std::int64_t>(listReplyLimit);
    auto listed = s.db.listNotes(owner.id, s.settings.listLimit, budget, [&](const noteView& note) {
        const std::size_t before = body.size();
        if (!first) body += ',';
        appendNoteJSON(body, note);
        // Stop before the note that would take the reply past the limit.
        if (body.size() + 1 > listReplyLimit) {
            // The 1 added above is for the closing bracket: a body that reaches exactly
            // listReplyLimit - 1 bytes is kept, one more byte is not. Cutting back to `before`
            // drops the comma together with the note, so the array stays valid JSON.
            body.resize(before);
            return false;
        }
        first = false;
        return true;
    });
    // The body may already hold some notes here; it is dropped, and the client gets an error
    // instead of a partial list.
    if (!listed) return storeFailure(listed.error());
    body += ']';
    return jsonResponse(200, std::move(body));
}

httpResponse createNote(const handlerContext& s, const account& owner, const httpRequest& request) {
    auto text = noteText(request.body);
    if (!text) return errorResponse(400, text.error().text);
    // A clash of 128 random bits is not expected; a new ID settles it if it comes.
    for (int attempt = 0;; ++attempt) {
        auto created = s.db.createNote(owner.id, newNoteID(), *text, s.now());
        if (created) {
            httpResponse reply = noteResponse(201, viewOf(*created));
            reply.headers.emplace_back("Location",
                                       s.settings.basePath + "/cli/notes/" + created->id);
            return reply;
        }
        // Attempts 0, 1 and 2 make three tries in all. A conflict on the third, or any other error
        // at once, is reported as a store failure.
        if (created.error().kind != errorKind::conflict || attempt == 2)
            return storeFailure(created.error());
    }
}

httpResponse updateNote(const handlerContext& s, const account& owner, std::string_view id,
                        const httpRequest& request) {
    // A malformed ID gets the same 404 as an unknown one, before the body is parsed or the store
    // asked.
    if (!wellFormedNoteID(id)) return noteNotFound();
    auto text = noteText(request.body);
    if (!text) return errorResponse(400, text.error().text);
    auto updated = s.db.updateNote(owner.id, id, *text, s.now());
    if (!updated) return storeFailure(updated.error());
    // Two levels: the result tells whether the store worked, the optional inside whether there was
    // a note to update.
    const std::optional<storedNote>& note = *updated;
    if (!note) return noteNotFound();
    return noteResponse(200, viewOf(*note));
}

httpResponse deleteNote(const handlerContext& s, const account& owner, std::string_view id) {
    if (!wellFormedNoteID(id)) return noteNotFound();
    auto deleted = s.db.deleteNote(owner.id, id);
    if (!deleted) return storeFailure(deleted.error());
    if (!*deleted) return noteNotFound();
    // A 204 has no content, so this is built without jsonResponse and its content type.
    return {204, "", {{"Cache-Control", "no-store"}}, ""};
}

httpResponse whoami(const account& owner) {
    std::string body = R"({"login":)";
    appendJSONString(body, owner.login);
    body += '}';
    return jsonResponse(200, std::move(body));
}

} // namespace

// The message is escaped on the way in, so it may contain quotes: "body" must be a string becomes
// {"error":"\"body\" must be a string"}.
httpResponse errorResponse(int status, std::string_view message) {
    std::string body = R"({"error":)";
    appendJSONString(body, message);
    body += '}';
    return jsonResponse(status, std::move(body));
}

result<std::string> noteText(std::string_view requestBody) {
    // One parser per thread keeps its buffers from request to request.
    thread_local simdjson::dom::parser parser;
    // The element and the views taken from it point into the thread's parser and last until its
    // next parse, which is why the text is returned as a copy.
    simdjson::dom::element root;
    if (auto code = parser.parse(requestBody.data(), requestBody.size()).get(root);
        code != simdjson::SUCCESS)
        return fail(code == simdjson::UTF8_ERROR ? "request body is not valid UTF-8"
                                                 : "request body is not valid JSON");
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return fail("request body is not a JSON object");
    // The optional keeps a missing member apart from an empty string: {} and {"body":""} are
    // refused with different messages.
    std::optional<std::string_view> text;
    for (const auto member : object) {
        if (member.key != "body") continue;
        // {"body":"a","body":"b"} is refused rather than one of the two being picked silently.
        if (text) return fail(R"(request body has more than one "body" member)");
        std::string_view value;
        if (member.value.get_string().get(value) != simdjson::SUCCESS)
            return fail(R"("body" must be a string)");
        text = value;
    }
    if (!text) return fail(R"(request body has no "body" member)");
    // Escapes are checked too: a lone surrogate half is not text.
    if (!simdjson::validate_utf8(text->data(), text->size()))
        return fail("note is not valid UTF-8");
    // Trimming serves this test alone; the text is returned with its surrounding white space.
    if (trim(*text).empty()) return fail("note is empty");
    return std::string(*text);
}

// Nothing returned means that the request may go on. The account found here is not handed over, so
// handleRequest authenticates again.
std::optional<httpResponse> checkRequestHead(const handlerContext& s, const httpRequest& request) {
    const auto below = belowBase(s, request.path);
    if (!below) return outsideBasePath(s);
    const std::string_view path = *below;
    // The page reads its own small forms; a GET brings no body to spare.
    if (!path.starts_with("/cli/") || request.method == "GET") return std::nullopt;
    // Keep this list in step with handleRequest: a new /cli/ path missing here is answered 404 for
    // methods other than GET. Unknown paths are refused before the token costs a lookup.
    if (path != "/cli/notes" && !path.starts_with("/cli/notes/") && path != "/cli/whoami")
        return notFound();
    auto owner = authenticate(s, request);
    if (!owner) return std::move(owner).error();
    return std::nullopt;
}

bool checksPassword(const handlerContext& s, const httpRequest& request) {
    // A path outside the base yields nothing, which compares unequal to the literal, so the answer
    // is false.
    return request.method == "POST" && belowBase(s, request.path) == "/tokens/sign-in";
}

httpResponse handleRequest(const handlerContext& s, const httpRequest& request) {
    const auto below = belowBase(s, request.path);
    if (!below) return outsideBasePath(s);
    const std::string_view path = *below;
    const std::string_view method = request.method;

    // The URL quibd prints, opened in a browser: the page people want there.
    if (path.empty() || path == "/") {
        if (method != "GET") return methodNotAllowed("GET, HEAD");
        return redirectToPage(s);
    }
    // For load balancers and monitors: no token, nothing but whether the
    // database answers.
    if (path == "/healthz") {
        if (method != "GET") return methodNotAllowed("GET, HEAD");
        return health(s);
    }

    if (path == "/tokens" || path.starts_with("/tokens/")) {
        // A page handler that returns nothing does not know the path, and the request ends in a
        // 404 here.
        if (auto reply = handlePage(s, request, path)) return std::move(*reply);
        return notFound();
    }
    if (path == "/notes" || path.starts_with("/notes/")) {
        if (auto reply = handleNotesPage(s, request, path)) return std::move(*reply);
        return notFound();
    }

    constexpr std::string_view notesPath = "/cli/notes";
    if (path == notesPath) {
        // The method is tested before the token, so a wrong one gets its 405 without a database
        // lookup.
        if (method != "GET" && method != "POST") return methodNotAllowed("GET, HEAD, POST");
        auto owner = authenticate(s, request);
        if (!owner) return std::move(owner).error();
        return method == "GET" ? listNotes(s, *owner) : createNote(s, *owner, request);
    }
    // The index is in range because the path equal to notesPath has returned above, so at least
    // one character follows the prefix. A second slash, as in "/cli/notes/a/b", falls through to
    // the final 404, while "/cli/notes/" goes on with an empty ID.
    if (path.starts_with(notesPath) && path[notesPath.size()] == '/' &&
        path.find('/', notesPath.size() + 1) == std::string_view::npos) {
        if (method != "PUT" && method != "DELETE") return methodNotAllowed("PUT, DELETE");
        auto owner = authenticate(s, request);
        if (!owner) return std::move(owner).error();
        const std::string_view id = path.substr(notesPath.size() + 1);
        return method == "PUT" ? updateNote(s, *owner, id, request) : deleteNote(s, *owner, id);
    }
    if (path == "/cli/whoami") {
        if (method != "GET") return methodNotAllowed("GET, HEAD");
        auto owner = authenticate(s, request);
        if (!owner) return std::move(owner).error();
        return whoami(*owner);
    }
    return notFound();
}

} // namespace quib::quibd
