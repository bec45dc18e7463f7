/*
 * Builds the token page and answers its forms. The handlers do their work in the store first and
 * then call tokensPage, which reads the account's tokens afresh, so the list drawn already has the
 * change in it. Refusals come back through that same page with a message and a 4xx status, while
 * store failures get a page of their own. A new token's plain text passes only from createToken
 * through revealedToken into the reply; the store is handed its hash. Each drawing of the page
 * also carries a CSRF token tied to the session and a new nonce tied to that one form.
 */
#include "quibd/pages/tokens_page.hpp"

#include "common/text.hpp"
#include "quibd/auth/credentials.hpp"
#include "quibd/pages/form.hpp"
#include "quibd/pages/shown_time.hpp"
#include "quibd/pages/sign_in.hpp"
#include "quibd/store/fresh_id.hpp"

#include <algorithm>
#include <vector>

namespace quib::quibd::pages {

namespace {

// Counted in bytes, whereas the form's maxlength of 100 counts UTF-16 units: 60 letters of two
// bytes each get past the browser, but make 120 bytes here and are refused.
constexpr std::size_t maxTokenNameBytes = 100;

// Carries a token's plain text to the page. Callers with nothing to reveal pass std::nullopt, and
// the section is then left out.
struct revealedToken {
    std::string name;
    std::string token;
};

// Each button's data-copy repeats the id of the input beside it, so the two have to be changed
// together. The values end up in attributes as well as text, hence the escaping of all three.
std::string revealHTML(const service::handlerContext& s, const revealedToken& revealed) {
    return fill(
        R"(<section class="card reveal" aria-labelledby="new-token-title">
<h2 id="new-token-title">New token “{}”</h2>
<p>Copy it now: it is shown only this once.</p>
<div class="copy"><input id="new-token" readonly spellcheck="false" aria-label="The new token" value="{}"><button type="button" class="quiet" data-copy="new-token" hidden>Copy</button></div>
<p>Then, in your terminal, tell quib where this service is, and log in, pasting the token at the <samp>Paste token:</samp> prompt:</p>
<div class="copy"><input id="set-url" readonly spellcheck="false" aria-label="Command 1: where the service is" value="{}"><button type="button" class="quiet" data-copy="set-url" hidden>Copy</button></div>
<div class="copy"><input id="log-in" readonly spellcheck="false" aria-label="Command 2: log in" value="quib login"><button type="button" class="quiet" data-copy="log-in" hidden>Copy</button></div>
<p class="hint">quib finds the service through <code>QUIB_URL</code> each time it runs: add the <code>export</code> line to your shell's start-up file (<code>~/.bashrc</code>, <code>~/.zshrc</code>, …) to keep it in new terminals.</p>
</section>
)",
        {escapeHTML(revealed.name), escapeHTML(revealed.token),
         escapeHTML("export QUIB_URL=" + s.settings.publicURL)});
}

// Here `csrf` is a finished hidden input, not the bare token, so it goes into the row as it is;
// escaping it would show its markup as text.
std::string tokenRowHTML(const service::handlerContext& s, const http::httpRequest& request,
                         const store::tokenRecord& t, std::string_view csrf) {
    // Escaped once for both its uses in the row, the cell and the button's aria-label.
    const std::string name = escapeHTML(t.name.empty() ? "(no name)" : t.name);
    const std::string lastUsed =
        t.lastUsedMicros ? timeHTML(s, request, *t.lastUsedMicros) : "never";
    return fill(
        R"(<tr><td class="name">{} <code class="id" title="Token ID">{}</code></td><td class="when" data-label="Created">{}</td><td class="when" data-label="Last used">{}</td><td class="actions"><form method="post" action="{}/revoke">{}{}<button type="submit" class="danger" aria-label="Revoke {}">Revoke</button></form></td></tr>
)",
        {name, escapeHTML(t.id), timeHTML(s, request, t.createdMicros), lastUsed,
         escapeHTML(pagesPath(s)), csrf, hidden("token", t.id), name});
}

// An empty `message` or `notice` stands for none. The reveal section comes before the heading, so
// a new token is the first thing on the page.
std::string tokensBody(const service::handlerContext& s, const http::httpRequest& request,
                       const auth::session& signedIn, const std::vector<store::tokenRecord>& tokens,
                       const std::optional<revealedToken>& revealed, std::string_view message,
                       std::string_view notice) {
    // Made from the session's secret alone, so one input serves every row's form and the create
    // form.
    const std::string csrf = hidden("csrf", auth::csrfToken(signedIn.secret));
    std::string rows;
    for (const store::tokenRecord& t : tokens)
        rows += tokenRowHTML(s, request, t, csrf);
    const std::string list = tokens.empty() ? R"(<p class="empty">No tokens yet.</p>
)"
                                            : fill(R"(<table>
<thead><tr><th scope="col">Name</th><th scope="col">Created</th><th scope="col">Last used</th><th scope="col"><span class="visually-hidden">Revoke</span></th></tr></thead>
<tbody>
{}</tbody>
</table>
)",
                                                   {rows});
    // The nonce is new at each drawing. Posting one drawn form twice sends the same nonce, which
    // lets createToken tell a repeat, while opening the page again gives a nonce that can make
    // another token.
    return fill(R"({}<h1>Your tokens</h1>
{}{}<h2>Make a token</h2>
<form class="card row" method="post" action="{}/create">
{}{}
<div><label for="name">Name</label>
<input id="name" name="name" required maxlength="100" autocomplete="off" placeholder="laptop"></div>
<button type="submit">Create token</button>
</form>
)",
                {revealed ? revealHTML(s, *revealed) : "",
                 messageHTML(message) + noticeHTML(notice), list, escapeHTML(pagesPath(s)), csrf,
                 hidden("nonce", auth::newBrowserSecret())});
}

// Any change must be finished before this is called, since the tokens are read here. `status` is
// the caller's, unless that read fails: then the store's failure page replaces the whole reply.
http::httpResponse tokensPage(const service::handlerContext& s, const http::httpRequest& request,
                              const auth::session& signedIn, int status,
                              const std::optional<revealedToken>& revealed,
                              std::string_view message, std::string_view notice = "") {
    auto tokens = s.db.tokensOf(signedIn.owner.id);
    if (!tokens) return storeFailurePage(s, tokens.error());
    return page(status,
                layout(s, "Tokens", signedInHeader(s, signedIn),
                       tokensBody(s, request, signedIn, *tokens, revealed, message, notice)));
}

// A token's name from the form: trimmed, not empty, no control characters.
std::optional<std::string> tokenName(std::string_view given) {
    const std::string_view name = trim(given);
    // Measured after trimming, so a name of 100 bytes with spaces around it still fits.
    if (name.empty() || name.size() > maxTokenNameBytes) return std::nullopt;
    // The cast matters where char is signed: the bytes of a UTF-8 letter such as “é” would be
    // negative, fall below 0x20 and be refused as control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(name);
}

} // namespace

http::httpResponse createToken(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, const formFields& form) {
    // A form without the field counts as one with an empty name, and gets the same 400.
    const auto name = tokenName(formValue(form, "name").value_or(""));
    if (!name)
        return tokensPage(
            s, request, signedIn, 400, std::nullopt,
            "Give the token a name of 1 to 100 bytes, such as the computer it is for.");
    const std::string_view nonce = formValue(form, "nonce").value_or("");
    // Checked before a token is made. The page sent back holds a fresh nonce, so the form can
    // simply be filled in again.
    if (!auth::wellFormedBrowserSecret(nonce))
        return tokensPage(s, request, signedIn, 400, std::nullopt, expiredForm);

    const std::string token = auth::newToken();
    const std::string hash = auth::tokenHash(token);
    // The ID is made inside the lambda, so each further try has a new one; the token, its hash and
    // the nonce stay the same across tries.
    auto added = store::retryOnIDClash([&] {
        return s.db.addTokenForForm(signedIn.owner.id, {auth::newTokenID(), hash, *name}, nonce,
                                    s.now());
    });
    if (!added) return storeFailurePage(s, added.error());
    // This form made its token already (the page was reloaded, say): that
    // token is not shown again, and no second one is made.
    if (!*added) return seeTokenPage(s);
    return tokensPage(s, request, signedIn, 200, revealedToken{*name, token}, "");
}

http::httpResponse revokeToken(const service::handlerContext& s, const http::httpRequest& request,
                               const auth::session& signedIn, const formFields& form) {
    const std::string_view id = formValue(form, "token").value_or("");
    // Its name, to say what went.
    std::string name;
    // An ID of the wrong shape is never looked up. The name is fetched before the revocation,
    // because the notice needs it once the token is gone.
    if (auth::wellFormedTokenID(id)) {
        auto tokens = s.db.tokensOf(signedIn.owner.id);
        if (!tokens) return storeFailurePage(s, tokens.error());
        const auto found = std::ranges::find(*tokens, id, &store::tokenRecord::id);
        if (found != tokens->end()) name = found->name.empty() ? "(no name)" : found->name;
    }
    // A malformed ID becomes a plain false, so it ends in the same 404 as a token the store did
    // not revoke.
    auto revoked = auth::wellFormedTokenID(id) ? s.db.revokeTokenOf(signedIn.owner.id, id)
                                               : result<bool>(false);
    if (!revoked) return storeFailurePage(s, revoked.error());
    if (!*revoked) return tokensPage(s, request, signedIn, 404, std::nullopt, "No such token.");
    return tokensPage(s, request, signedIn, 200, std::nullopt, "",
                      "Revoked the token “" + name + "” (" + std::string(id) +
                          "): quib can no longer use it.");
}

http::httpResponse showTokens(const service::handlerContext& s, const http::httpRequest& request,
                              const auth::session* signedIn) {
    if (signedIn != nullptr) return tokensPage(s, request, *signedIn, 200, std::nullopt, "");
    // A query that cannot be parsed is treated as one without `next`: the sign-in page is still
    // shown, with nowhere particular to go on to.
    auto query = parseForm(request.query);
    const std::string next(query ? formValue(*query, "next").value_or("") : "");
    return freshSignInPage(s, request, 200, "", "", next);
}

http::httpResponse tokensExpiredForm(const service::handlerContext& s,
                                     const http::httpRequest& request,
                                     const auth::session& signedIn) {
    return tokensPage(s, request, signedIn, 403, std::nullopt, expiredForm);
}

} // namespace quib::quibd::pages
