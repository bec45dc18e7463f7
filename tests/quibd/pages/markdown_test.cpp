// A note's Markdown as the page shows it: what people write in GitHub's
// flavour renders, raw HTML reads as the text it is, and nothing a note can
// say becomes live.

#include "quibd/pages/markdown.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using quib::quibd::pages::markdownHTML;

namespace {

// One note and the pieces of HTML it must give. The pieces are looked for separately, so neither
// their order nor what lies between them is checked.
struct fragmentCase {
    std::string name, note;
    std::vector<std::string> shown; // each in the HTML as given
};

// Renders each note and searches the result for its fragments. A note that gives no HTML ends this
// function at once, as the optional must not be read then, but the calling test carries on after
// it.
void expectFragments(const std::vector<fragmentCase>& cases) {
    for (const fragmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> html = markdownHTML(c.note);
        ASSERT_TRUE(html.has_value());
        for (const std::string& fragment : c.shown)
            EXPECT_NE(html->find(fragment), std::string::npos) << fragment << "\nin\n" << *html;
    }
}

// Fragments include the neighbouring tags where position matters: the short row "pear" must be
// followed by an empty cell that still carries its column's alignment. One tilde strikes text out
// just as two do, and a comma after a bare address stays outside the link.
TEST(Markdown, GitHubsFlavourRenders) {
    expectFragments({
        {"a table, aligned",
         "| Fruit | Price |\n|:------|------:|\n| apple | 1.20 |\n| pear |\n",
         {"<table>\n<thead>\n<tr>\n<th align=\"left\">Fruit</th>\n<th align=\"right\">Price</th>",
          "<td align=\"left\">apple</td>\n<td align=\"right\">1.20</td>",
          // A row written short is filled out to the header's width.
          "<td align=\"left\">pear</td>\n<td align=\"right\"></td>"}},
        {"a table with Windows line ends",
         "a|b\r\n-|-\r\n1|2\r\n",
         {"<th>a</th>", "<td>1</td>\n<td>2</td>"}},
        {"a task list, its boxes doing nothing",
         "- [ ] buy milk\n- [x] call Ana\n",
         {"<li><input type=\"checkbox\" disabled=\"\" /> buy milk</li>",
          "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> call Ana</li>"}},
        {"strikethrough", "~~gone~~ and ~also~", {"<del>gone</del> and <del>also</del>"}},
        {"autolinks",
         "see www.example.com, https://x.example/a?b=1 or ana@mail.example",
         {"<a href=\"http://www.example.com\">www.example.com</a>,",
          "<a href=\"https://x.example/a?b=1\">https://x.example/a?b=1</a>",
          "<a href=\"mailto:ana@mail.example\">ana@mail.example</a>"}},
        {"a footnote",
         "As said[^src].\n\n[^src]: In the minutes.\n",
         {"<sup class=\"footnote-ref\"><a href=\"#fn-src\" id=\"fnref-src\" "
          "data-footnote-ref>1</a></sup>",
          "<li id=\"fn-src\">\n<p>In the minutes. <a href=\"#fnref-src\""}},
        {"the CommonMark there was before",
         "# Title\n\n*a* **b** `c`\n\n> q",
         {"<h1>Title</h1>", "<em>a</em> <strong>b</strong> <code>c</code>",
          "<blockquote>\n<p>q</p>"}},
    });
}

// Angle brackets must come out as entities while the Markdown around them still works, so emphasis
// holds around an escaped tag. Inside an HTML block the text is left as typed: "**x**" between div
// lines keeps its asterisks, and the line ends become breaks.
TEST(Markdown, RawHTMLIsShownAsTheTextItIs) {
    expectFragments({
        {"tags read as words", "<div> vs <span>", {"<p>&lt;div&gt; vs &lt;span&gt;</p>"}},
        {"a type's parameter", "A List<String> of names", {"<p>A List&lt;String&gt; of names</p>"}},
        {"a script block, its lines kept",
         "<script>\nalert(1)\n</script>\n\nafter",
         {"<p>&lt;script&gt;<br />\nalert(1)<br />\n&lt;/script&gt;</p>\n<p>after</p>"}},
        {"inline, inside emphasis",
         "*<b>bold</b>* <!-- note --> <?php x ?>",
         {"<em>&lt;b&gt;bold&lt;/b&gt;</em> &lt;!-- note --&gt; &lt;?php x ?&gt;"}},
        {"a block inside a quote",
         "> <div>\n> **x**\n> </div>",
         {"<blockquote>\n<p>&lt;div&gt;<br />\n**x**<br />\n&lt;/div&gt;</p>"}},
        {"an attribute that would run",
         "<img src=x onerror=alert(1)>",
         {"<p>&lt;img src=x onerror=alert(1)&gt;</p>"}},
        {"inside a table cell and a footnote",
         "| <script>x</script> |\n|-|\n\ny[^1]\n\n[^1]: <b>n</b>",
         {"<th>&lt;script&gt;x&lt;/script&gt;</th>",
          "<p>&lt;b&gt;n&lt;/b&gt; <a href=\"#fnref-1\""}},
    });
}

// What the GitHub forms add keeps to the rules of the rest: no script, no
// embeds, links only where they are safe.
TEST(Markdown, WhatTheExtensionsMakeStaysInert) {
    // A link with a refused address keeps its text and gets an empty href. An image becomes a link
    // to its address, so showing the note fetches nothing. The quote in the footnote label must
    // come out as %22, or it would end the attribute and let an event handler follow.
    expectFragments({
        {"links and images in a table",
         "| [j](javascript:alert(1)) | ![i](https://e.x/i.png) |\n|-|-|\n| ![d](data:image/png;"
         "base64,iVBORw0KGgo=) | x |",
         {"<th><a href=\"\">j</a></th>", "<th><a href=\"https://e.x/i.png\">i</a></th>",
          "<td><a href=\"\">d</a></td>"}},
        {"an autolink that only looks like a scheme",
         "javascript:alert(1) www.x.example/javascript:alert(1)",
         {"<p>javascript:alert(1) <a href=\"http://www.x.example/javascript:alert(1)\">"}},
        {"a footnote label that would leave its attribute",
         "x[^a\"onmouseover=\"y]\n\n[^a\"onmouseover=\"y]: n",
         {"href=\"#fn-a%22onmouseover=%22y\" id=\"fnref-a%22onmouseover=%22y\""}},
        {"a task list item of raw HTML",
         "- [ ] <img src=x onerror=alert(1)>",
         {"disabled=\"\" /> &lt;img src=x onerror=alert(1)&gt;</li>"}},
    });
    // Finds one of four tags being opened, or a tag with an "on..." or src attribute. Escaped text
    // does not match, as it has no literal "<". Nor does an escaped "src=" after a real tag such
    // as the task list's checkbox, because "[^>]*" cannot run past the end of that tag.
    const std::regex live(R"(<(img|script|iframe|style)|<[^>]*\s(on[a-z]+|src)=)",
                          std::regex::icase);
    for (const std::string note :
         {"| <img src=x onerror=alert(1)> |\n|-|\n| <script>alert(1)</script> |",
          "- [x] <iframe src=\"https://e.x/\"></iframe>\n- [ ] ~~<style>x</style>~~",
          "x[^1]\n\n[^1]: <script>alert(1)</script> ![p](https://e.x/p.png)"}) {
        const std::string html = markdownHTML(note).value_or("");
        EXPECT_FALSE(std::regex_search(html, live)) << html;
    }
}

// Notes rendered side by side come out as each would alone: cmark-gfm keeps
// the extensions' characters in a table every parse shares. Each note uses
// every extension; different notes at once, so that one's parse ending
// meets another's mid-way.
TEST(Markdown, NotesRenderedAtOnceComeOutAsAlone) {
    const std::vector<std::string> notes = {
        "~~old~~ www.example.com a|b\n-|-\n1|2\n\n- [x] done",
        "| ~~a~~ | ana@mail.example |\n|---|---|\n| https://x.example | [^1] |\n\n"
        "- [ ] ~~task~~ www.e.example\n\n[^1]: a note ~~struck~~",
        "x[^f] ~y~ www.w.example\n\n[^f]: | not | a table |\n\n- [x] a|b\n\nc|d\n-|-\n1|2",
    };
    // Rendered one after another before any thread starts, these are the results the threads are
    // compared with.
    std::vector<std::string> alone;
    for (const std::string& note : notes) {
        alone.push_back(markdownHTML(note).value_or(""));
        EXPECT_NE(alone.back().find("<del>"), std::string::npos) << alone.back();
    }
    // Makes sure the reference results really used the extensions. Had one been inactive here, the
    // threads could agree with HTML that lacks it, and the comparison would show nothing.
    ASSERT_NE(alone[0].find("<del>old</del>"), std::string::npos) << alone[0];
    ASSERT_NE(alone[1].find("footnote-ref"), std::string::npos) << alone[1];
    ASSERT_NE(alone[1].find("checkbox"), std::string::npos) << alone[1];
    ASSERT_NE(alone[1].find("<table>"), std::string::npos) << alone[1];
    ASSERT_NE(alone[1].find("mailto:ana@mail.example"), std::string::npos) << alone[1];
    // One slot for each of eight threads. A thread writes only its own, so no lock is needed, and
    // the slots are declared outside the block so that they outlive the threads.
    std::vector<std::string> firstDifferent(8);
    {
        // Leaving the block destroys the jthreads, which joins them, so the slots are read below
        // only after the last write.
        std::vector<std::jthread> threads;
        // The index is captured by value because the loop goes on changing it while the threads
        // run; what is captured by reference stays alive until they are joined.
        for (std::size_t t = 0; t < firstDifferent.size(); ++t)
            threads.emplace_back([&, t] {
                std::string& different = firstDifferent[t];
                // Up to 300 renderings for each thread, ending early once its slot holds a result
                // that differed.
                for (std::size_t i = 0; i < 300 && different.empty(); ++i) {
                    // Staggers the notes: threads 0, 1 and 2 begin with notes 0, 1 and 2, thread 3
                    // with note 0 again, and each moves on by one every round. Neighbouring
                    // threads thus tend to be parsing different notes.
                    const std::size_t n = (t + i) % notes.size();
                    if (std::string html = markdownHTML(notes[n]).value_or(""); html != alone[n])
                        different = std::move(html);
                }
            });
    }
    // Checked here rather than in the threads, so that a failure prints the HTML that differed.
    for (const std::string& different : firstDifferent)
        EXPECT_EQ(different, "");
}

} // namespace
