#include "quibd/api/notes_api.hpp"

#include "common/json.hpp"
#include "common/note_json.hpp"
#include "common/text.hpp"
#include "quibd/api/bearer.hpp"
#include "quibd/api/json_reply.hpp"
#include "quibd/api/unchanged_since.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/service/note_rules.hpp"
#include "quibd/service/note_writes.hpp"

#include <simdjson.h>

namespace quib::quibd::api {

namespace {

http::httpResponse noteNotFound() {
    return errorResponse(404, "note not found");
}

} // namespace

http::httpResponse listNotes(const service::handlerContext& s, const http::httpRequest& request) {
    const auto hash = givenTokenHash(request);
    if (!hash) return hash.error();
    std::string body = "[";
    bool first = true;
    // A listed note's JSON is never shorter than its body.
    const auto budget = static_cast<std::int64_t>(listReplyLimit);
    // The token and the listing are read together: one round trip to a
    // database across the network, where one after the other took two.
    auto owner =
        s.db.notesOfToken(*hash, s.now(), s.settings.listLimit, budget, [&](const noteView& note) {
            const std::size_t before = body.size();
            if (!first) body += ',';
            appendNoteJSON(body, note);
            // Stop before the note that would take the
            // reply past the limit.
            if (body.size() + 1 > listReplyLimit) {
                body.resize(before);
                return false;
            }
            first = false;
            return true;
        });
    if (!owner) return storeFailureReply(owner.error());
    if (!*owner) return unknownToken();
    body += ']';
    return jsonResponse(200, std::move(body));
}

http::httpResponse createNote(const service::handlerContext& s, const store::account& owner,
                              const http::httpRequest& request) {
    auto text = noteText(request.body);
    if (!text) return errorResponse(400, text.error().text);
    auto created = service::addNote(s.db, owner.id, *text, s.now());
    if (!created) return storeFailureReply(created.error());
    http::httpResponse reply = noteResponse(201, store::viewOf(*created));
    reply.headers.emplace_back("Location", s.settings.basePath + "/cli/notes/" + created->id);
    return reply;
}

namespace {

// What a change through the API is kept as made by: the token's name, or
// its ID when it was given none.
std::string authorOf(const store::account& owner) {
    return owner.tokenName.empty() ? "token " + owner.tokenID : owner.tokenName;
}

} // namespace

http::httpResponse updateNote(const service::handlerContext& s, const store::account& owner,
                              std::string_view id, const http::httpRequest& request) {
    if (!auth::wellFormedNoteID(id)) return noteNotFound();
    auto text = noteText(request.body);
    if (!text) return errorResponse(400, text.error().text);
    const auto seen = unchangedSince(request);
    if (!seen) return seen.error();
    const std::optional<std::int64_t> seenMicros = *seen;
    if (!seenMicros) {
        auto updated = s.db.updateNote(owner.id, id, *text, s.now(), authorOf(owner));
        if (!updated) return storeFailureReply(updated.error());
        const std::optional<store::storedNote>& note = *updated;
        if (!note) return noteNotFound();
        return noteResponse(200, store::viewOf(*note));
    }
    // A change made from what the client saw at a time: refused when the
    // note has changed since (in a browser, or by another quib), rather than
    // overwriting that change unseen.
    auto updated = service::updateIfUnchanged(s.db, owner.id, id, *text, *seenMicros, s.now(),
                                              authorOf(owner));
    if (!updated) return storeFailureReply(updated.error());
    switch (updated->outcome) {
    case service::updateOutcome::saved:
        return noteResponse(200, store::viewOf(updated->note));
    case service::updateOutcome::gone:
        return noteNotFound();
    case service::updateOutcome::changedSince:
        break;
    }
    return errorResponse(412, "the note changed since you opened it");
}

http::httpResponse deleteNote(const service::handlerContext& s, const store::account& owner,
                              std::string_view id) {
    if (!auth::wellFormedNoteID(id)) return noteNotFound();
    auto deleted = s.db.deleteNote(owner.id, id, s.now());
    if (!deleted) return storeFailureReply(deleted.error());
    if (!*deleted) return noteNotFound();
    return {204, "", {{"Cache-Control", "no-store"}}, ""};
}

http::httpResponse whoami(const store::account& owner) {
    std::string body = R"({"login":)";
    appendJSONString(body, owner.login);
    body += '}';
    return jsonResponse(200, std::move(body));
}

result<std::string> noteText(std::string_view requestBody) {
    // One parser per thread keeps its buffers from request to request.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto code = parser.parse(requestBody.data(), requestBody.size()).get(root);
        code != simdjson::SUCCESS)
        return fail(code == simdjson::UTF8_ERROR ? "request body is not valid UTF-8"
                                                 : "request body is not valid JSON");
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return fail("request body is not a JSON object");
    std::optional<std::string_view> text;
    for (const auto member : object) {
        if (member.key != "body") continue;
        if (text) return fail(R"(request body has more than one "body" member)");
        std::string_view value;
        if (member.value.get_string().get(value) != simdjson::SUCCESS)
            return fail(R"("body" must be a string)");
        text = value;
    }
    if (!text) return fail(R"(request body has no "body" member)");
    // Checked once unescaped too: a lone surrogate half is not text.
    if (const auto fault = service::noteFaultOf(*text))
        return fail(*fault == service::noteFault::notText ? "note is not valid UTF-8"
                                                          : "note is empty");
    return std::string(*text);
}

} // namespace quib::quibd::api
