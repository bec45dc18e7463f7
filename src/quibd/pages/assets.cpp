/*
 * Keeps the pages' CSS and JavaScript as raw string constants and wraps each in a 200 reply with
 * its content type. The text goes to the browser exactly as written here, its own comments
 * included, with no template step in between. The two halves meet the HTML only through names: the
 * stylesheet through classes such as card, hint and row-end, which the import form uses, and the
 * script through data- attributes. Renaming one of these on one side quietly loses the styling or
 * the behaviour. Browsers may keep a copy for an hour, so for that long new HTML can meet an old
 * stylesheet or script.
 */
#include "quibd/pages/assets.hpp"

namespace quib::quibd::pages {

// Being const, this would be private to the file but for the extern declaration in the header.
// Rules take their colours from the variables in :root, so the dark scheme only reassigns those; a
// colour written straight into a rule would stay the same in both. Order matters: a later rule of
// equal weight wins, as the second "header form" margin does, and a media query adds no weight, so
// the narrow-screen blocks must follow the rules they change. Below 36rem (576 pixels at a
// 16-pixel default) table headings are hidden, and td.when prints its data-label instead.
const std::string_view pageStylesheet = R"css(:root {
  color-scheme: light dark;
  --text: #1d1d1f; --muted: #5f6368; --bg: #f6f6f4; --card: #fff; --line: #d9d9d6;
  --accent: #2456c8; --accent-text: #fff; --danger: #b3261e; --note: #fff8d6;
}
@media (prefers-color-scheme: dark) {
  :root { --text: #ececec; --muted: #a8a8a8; --bg: #161616; --card: #222; --line: #3a3a3a;
          --accent: #7aa2ff; --accent-text: #0b1530; --danger: #ff8a80; --note: #3a3420; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif;
       color: var(--text); background: var(--bg); }
header { display: flex; flex-wrap: wrap; align-items: center; justify-content: space-between;
         gap: .5rem 1rem; padding: .75rem 1.25rem; border-bottom: 1px solid var(--line); }
header form { display: inline; margin: 0 0 0 .75rem; }
.brand { font-weight: 700; letter-spacing: .02em; }
main { max-width: 46rem; margin: 0 auto; padding: 1.5rem 1.25rem 3rem; }
h1 { font-size: 1.5rem; margin: .5rem 0 1rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 .75rem; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 10px;
        padding: 1rem 1.25rem; }
label { display: block; font-weight: 600; margin: .75rem 0 .25rem; }
input { font: inherit; width: 100%; padding: .55rem .7rem; color: inherit;
        background: var(--bg); border: 1px solid var(--line); border-radius: 6px; }
button { font: inherit; font-weight: 600; padding: .5rem 1rem; border-radius: 6px; cursor: pointer;
         border: 1px solid var(--accent); background: var(--accent); color: var(--accent-text); }
button.quiet { background: transparent; color: var(--accent); }
button.danger { background: transparent; color: var(--danger); border-color: var(--danger);
                padding: .3rem .7rem; }
:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
form.card button[type=submit] { margin-top: 1rem; }
.row { display: flex; gap: .5rem; align-items: flex-end; flex-wrap: wrap; }
.row > div { flex: 1 1 14rem; }
.row label { margin-top: 0; }
.message { padding: .6rem .9rem; border-radius: 6px; border: 1px solid var(--danger);
           color: var(--danger); }
.notice { padding: .6rem .9rem; border-radius: 6px; border: 1px solid var(--line);
          background: var(--card); }
code.id { font-weight: 400; color: var(--muted); margin-left: .4rem; }
.reveal .copy + .copy { margin-top: .5rem; }
.reveal { background: var(--note); margin-bottom: 1.5rem; }
.reveal h2 { margin-top: 0; }
.copy { display: flex; gap: .5rem; }
.copy input { font-family: ui-monospace, "SF Mono", Menlo, Consolas, monospace; font-size: .95rem; }
code, samp { font-family: ui-monospace, "SF Mono", Menlo, Consolas, monospace; font-size: .92em;
             overflow-wrap: anywhere; }
.hint, .empty, td.when { color: var(--muted); }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: .55rem .5rem; border-bottom: 1px solid var(--line);
         vertical-align: middle; }
th { font-size: .85rem; color: var(--muted); font-weight: 600; }
td.name { font-weight: 600; overflow-wrap: anywhere; }
td.actions { text-align: right; }
td.actions form { margin: 0; }
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden;
                   clip: rect(0 0 0 0); white-space: nowrap; }
@media (max-width: 36rem) {
  thead { display: none; }
  tr { display: grid; grid-template-columns: 1fr auto; padding: .5rem 0;
       border-bottom: 1px solid var(--line); }
  td { border: 0; padding: .1rem 0; }
  td.name { grid-column: 1; }
  td.actions { grid-column: 2; grid-row: 1 / span 3; align-self: center; }
  td.when::before { content: attr(data-label) " "; }
}
header > div { display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1rem; }
header form { margin: 0; }
header nav { display: flex; gap: 1rem; }
header nav a, a { color: var(--accent); }
a.button { display: inline-block; font-weight: 600; padding: .45rem .9rem; border-radius: 6px;
           border: 1px solid var(--accent); text-decoration: none; }
a.button.danger { color: var(--danger); border-color: var(--danger); }
.search { display: flex; gap: .5rem; margin: 0 0 .5rem; }
.search input { flex: 1; min-width: 0; }
p.new { margin: .5rem 0 1rem; }
ol.notes { list-style: none; padding: 0; margin: 0; }
ol.notes li { border-bottom: 1px solid var(--line); }
ol.notes a { display: grid; grid-template-columns: auto auto 1fr; gap: .25rem .75rem;
             align-items: baseline; padding: .6rem .25rem; color: inherit; text-decoration: none; }
ol.notes a:hover .text { text-decoration: underline; }
ol.notes time, .meta { color: var(--muted); font-size: .9rem; white-space: nowrap; }
.text { overflow-wrap: anywhere; min-width: 0; }
code.id { color: var(--muted); }
mark { background: var(--note); color: inherit; font-weight: 700; }
nav.pages { display: flex; justify-content: space-between; margin-top: 1rem; }
nav.pages a[rel=next] { margin-left: auto; }
.note { overflow-wrap: anywhere; }
.note :first-child { margin-top: 0; }
.note pre, pre.other-text { overflow-x: auto; white-space: pre-wrap; }
.note table { display: block; width: max-content; max-width: 100%; overflow-x: auto;
              margin: 1rem 0; }
.note th, .note td { border: 1px solid var(--line); padding: .3rem .6rem; vertical-align: top; }
.note th { font-size: inherit; color: inherit; }
.note [align=center] { text-align: center; }
.note [align=right] { text-align: right; }
.note li:has(> input[type=checkbox]) { list-style: none; }
.note li > input[type=checkbox] { width: auto; padding: 0; margin: 0 .4rem 0 -1.3rem; }
.note .footnotes { border-top: 1px solid var(--line); margin-top: 1.5rem; font-size: .9rem; }
.actions { display: flex; gap: .75rem; margin-top: 1rem; }
textarea { font: .95rem/1.45 ui-monospace, "SF Mono", Menlo, Consolas, monospace; width: 100%;
           min-height: 50vh; padding: .6rem .7rem; color: inherit; background: var(--bg);
           border: 1px solid var(--line); border-radius: 6px; resize: vertical; }
.row-end { display: flex; gap: 1rem; align-items: center; margin-top: .75rem; }
form.card.editor button[type=submit] { margin-top: 0; }
.other { margin-top: 1.5rem; background: var(--note); }
@media (max-width: 36rem) {
  ol.notes a { grid-template-columns: auto 1fr; }
  ol.notes .text { grid-column: 1 / -1; }
  textarea { min-height: 55vh; }
}
)css";

// Runs as soon as it loads, so the elements it looks for must be parsed by then. The zone cookie's
// path is the script's own address without "/tokens/copy.js": "/quib/tokens/copy.js" gives
// "/quib". getTimezoneOffset counts west as positive, hence the minus: an hour east of UTC gives
// 60. For drafts, submitting stores the text in localStorage and its key in sessionStorage; the
// next page drops the draft only if it has data-note-shown, and clears the key either way.
// "loaded" is taken before a draft is restored, so restored text still counts as unsaved.
const std::string_view pageScript =
    R"js(document.querySelectorAll("[data-copy]").forEach(function (button) {
  var field = document.getElementById(button.getAttribute("data-copy"));
  button.hidden = false;
  button.addEventListener("click", function () {
    field.select();
    var done = function () { button.textContent = "Copied"; };
    if (navigator.clipboard) navigator.clipboard.writeText(field.value).then(done, function () {
      document.execCommand("copy"); done();
    });
    else { document.execCommand("copy"); done(); }
  });
});
// The viewer's offset from UTC, so that the notes show times as this clock does.
(function () {
  var script = document.currentScript;
  var base = script ? new URL(script.src).pathname.replace(/\/tokens\/copy\.js$/, "") : "";
  document.cookie = "quib_tz=" + -new Date().getTimezoneOffset() + "; Path=" + (base || "/") +
    "; Max-Age=31536000; SameSite=Strict" + (location.protocol === "https:" ? "; Secure" : "");
})();
// The editor's text is kept in this browser while it is written, so that a
// save that could not be made (the session ended, the service was down)
// loses nothing: the editor, opened again, brings it back. Leaving with
// unsaved text asks first. A draft is dropped once the page after its save
// shows the note.
(function () {
  var store = null, marks = null;
  try { store = window.localStorage; marks = window.sessionStorage; } catch (e) { return; }
  var sent = "quib-draft-sent";
  var areas = document.querySelectorAll("textarea[data-draft]");
  if (document.querySelector("[data-note-shown]")) {
    var key = marks.getItem(sent);
    if (key) store.removeItem(key);
  }
  marks.removeItem(sent);
  areas.forEach(function (area) {
    var key = "quib-draft:" + area.getAttribute("data-draft");
    var loaded = area.value;
    var kept = store.getItem(key);
    if (kept !== null && kept !== loaded) {
      area.value = kept;
      var told = document.createElement("p");
      told.className = "notice";
      told.setAttribute("role", "status");
      told.textContent = "Your unsaved text was brought back from this browser. Save it, or " +
        "Cancel to let it go.";
      area.parentNode.insertBefore(told, area);
    }
    var changed = function () { return area.value !== loaded; };
    var keep = function () {
      try { if (changed()) store.setItem(key, area.value); else store.removeItem(key); } catch (e) {}
    };
    if (area.value !== loaded) keep();
    area.addEventListener("input", keep);
    var leaving = false;
    if (area.form) area.form.addEventListener("submit", function () {
      leaving = true;
      keep();
      marks.setItem(sent, key);
    });
    // Cancel lets the text go, once confirmed.
    document.querySelectorAll("a[data-discard]").forEach(function (link) {
      link.addEventListener("click", function (event) {
        if (changed() && !window.confirm("Let your unsaved text go?")) {
          event.preventDefault();
          return;
        }
        leaving = true;
        store.removeItem(key);
      });
    });
    window.addEventListener("beforeunload", function (event) {
      if (leaving || !changed()) return;
      event.preventDefault();
      event.returnValue = "";
    });
  });
})();
// Ctrl+Enter (Cmd+Enter) saves the note being written.
document.querySelectorAll("textarea[data-save]").forEach(function (area) {
  area.addEventListener("keydown", function (event) {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && area.form) {
      event.preventDefault();
      area.form.requestSubmit ? area.form.requestSubmit() : area.form.submit();
    }
  });
});
)js";

namespace {

// Builds the reply for either text. Both are the same for every visitor and hold nothing of an
// account, which is why they may be cached, unlike the export's reply with its no-store. The hour
// is also the longest a browser goes on using its copy without asking again, so a longer max-age
// would delay changes to the script or stylesheet by as much. The content is copied into the
// reply, so the reply does not depend on the view passed in.
http::httpResponse asset(std::string_view type, std::string_view content) {
    // The values fill the reply's members by position: status, content type, headers, body. A
    // member added between them in httpResponse would shift what follows. With nosniff the browser
    // goes by the declared type and refuses a stylesheet or script sent under a wrong one, so the
    // type passed in has to be right.
    return {200,
            std::string(type),
            {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "max-age=3600"}},
            std::string(content)};
}

} // namespace

// The type must stay text/css: under the nosniff header that asset adds, a browser ignores a
// stylesheet declared as anything else, and the pages would appear unstyled.
http::httpResponse stylesheetReply() {
    return asset("text/css; charset=utf-8", pageStylesheet);
}

// The address this is served at matters to the script itself, which cuts "/tokens/copy.js" from it
// to find the cookie's path. Served under another name, it would set the zone cookie for the
// script's own path, and the notes pages would not receive it.
http::httpResponse scriptReply() {
    return asset("text/javascript; charset=utf-8", pageScript);
}

} // namespace quib::quibd::pages
