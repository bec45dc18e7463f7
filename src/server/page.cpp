/*
 * Builds the page that explains how to get a token, as one complete response held in memory.
 * tokensPage escapes the service's URL with escapeHTML, places it between two fixed pieces of HTML
 * and adds headers that restrict what the page may load and who may frame it.
 */
#include "server/page.hpp"

#include <string>

namespace quib::server {

// Replaces the five characters that have a meaning in HTML and copies other bytes as they are, so
// UTF-8 passes through unchanged. Each input character is looked at once, so the ampersand of a
// replacement is not escaped again.
std::string escapeHTML(std::string_view text) {
    std::string out;
    // A lower bound: the text grows with each replacement.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

httpResponse tokensPage(std::string_view publicURL) {
    // Escaped before it joins the markup, since the raw text below is sent as it stands.
    const std::string url = escapeHTML(publicURL);
    std::string body = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Get a token — quib</title>
<style>
body{margin:0;font:16px/1.5 system-ui,sans-serif;color:#1d1d1f;background:#fafafa}
main{max-width:40rem;margin:0 auto;padding:2rem 1.25rem}
h1{font-size:1.5rem;margin:0 0 1rem}
pre{background:#fff;border:1px solid #ddd;border-radius:6px;padding:.75rem 1rem;overflow-x:auto}
code,pre{font:15px/1.4 ui-monospace,monospace}
@media (prefers-color-scheme:dark){body{color:#eee;background:#161616}pre{background:#222;border-color:#444}}
</style>
</head>
<body>
<main>
<h1>Get a token for quib</h1>
<p>Tokens for this service are made on the server that runs it. Whoever runs it creates one for you with:</p>
<pre><code>quibd token create <var>your-login</var></code></pre>
<p>It prints the token once. Keep it secret: it gives access to your notes. Then, in your terminal:</p>
<pre><code>quib --url )html" +
                       url +
                       R"html( login</code></pre>
<p>and paste the token at the <samp>Paste token:</samp> prompt. quib checks it with this service and keeps it in <code>~/.config/quib/token</code>.</p>
</main>
</body>
</html>
)html";
    // The policy refuses every kind of load except inline style, which the style element above
    // needs. A script, image or outside stylesheet added to the page would be blocked until the
    // policy names it.
    return {200,
            "text/html; charset=utf-8",
            {
                {"Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; "
                 "form-action 'none'; frame-ancestors 'none'"},
                {"X-Content-Type-Options", "nosniff"},
                {"Referrer-Policy", "no-referrer"},
                {"X-Frame-Options", "DENY"},
                {"Cache-Control", "no-cache"},
            },
            std::move(body)};
}

} // namespace quib::server
