#include "quibd/pages/markdown.hpp"

#include "quibd/pages/markdown_cost.hpp"

#include <algorithm>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ranges>
#include <string_view>
#include <vector>

namespace quib::quibd::pages {

namespace {

struct freeNode {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct freeIterator {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};
struct freeParser {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct freeText {
    void operator()(char* text) const { std::free(text); }
};
using nodeHandle = std::unique_ptr<cmark_node, freeNode>;
using parserHandle = std::unique_ptr<cmark_parser, freeParser>;

// Safe: without CMARK_OPT_UNSAFE, links with schemes that could run
// something lose their target. Footnotes are numbered and their labels
// escaped into the ids and links between reference and note.
constexpr int parseOptions = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_FOOTNOTES;
constexpr int renderOptions = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES;

// Tagfilter is left out: no raw HTML reaches the renderer (madeInert).
constexpr const char* extensionNames[] = {"table", "tasklist", "strikethrough", "autolink"};

// The registry is filled once, by whichever note comes first: registering is
// not safe to race.
bool extensionsRegistered() {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return std::ranges::all_of(extensionNames, [](const char* name) {
            return cmark_find_syntax_extension(name) != nullptr;
        });
    }();
    return registered;
}

// cmark-gfm marks the extensions' characters (~, :, @, w...) in a table all
// parsers share for the length of each parse, and unmarks them after: two
// notes parsed at once would take each other's characters away. A parser
// kept alive does not help: the marking is done by every parse's inline pass
// (cmark_parser_finish, and the table extension for each row), not once a
// parser (0.29.0.gfm.6: eight threads, each parsing with its own parser
// kept for the whole run, rendered 1,206 of 1,600 notes differently from
// alone). So parses take turns, and notes shown again come from the cache
// of rendered notes instead (rendered_cache.hpp).
std::mutex parsing;

// The document, or nothing if cmark-gfm could not make one.
nodeHandle parsed(std::string_view text) {
    if (!extensionsRegistered()) return nullptr;
    const parserHandle parser(cmark_parser_new(parseOptions));
    if (!parser) return nullptr;
    for (const char* name : extensionNames)
        if (cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name)) ==
            0)
            return nullptr;
    const std::scoped_lock one(parsing);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return nodeHandle(cmark_parser_finish(parser.get()));
}

// cmark keeps data: URLs of images in the common formats; a note's links and
// images point at nothing it carries inside itself.
bool pointsInside(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    if (url == nullptr) return false;
    std::string lower(std::string_view(url).substr(0, 5));
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "data:";
}

// Puts `replacement` where `node` was and frees `node`, which goes even if
// its replacement could not be made.
void replace(cmark_node* node, nodeHandle replacement) {
    if (replacement && cmark_node_insert_before(node, replacement.get()) != 0)
        (void)replacement.release(); // the document holds it now
    cmark_node_unlink(node);
    cmark_node_free(node);
}

// An image as a link with its description and target.
nodeHandle asLink(cmark_node* image) {
    nodeHandle link(cmark_node_new(CMARK_NODE_LINK));
    if (!link) return nullptr;
    (void)cmark_node_set_url(link.get(), pointsInside(image) ? "" : cmark_node_get_url(image));
    (void)cmark_node_set_title(link.get(), cmark_node_get_title(image));
    while (cmark_node* child = cmark_node_first_child(image)) {
        cmark_node_unlink(child);
        if (cmark_node_append_child(link.get(), child) == 0) cmark_node_free(child);
    }
    return link;
}

nodeHandle textNode(std::string_view text) {
    nodeHandle node(cmark_node_new(CMARK_NODE_TEXT));
    if (node && cmark_node_set_literal(node.get(), std::string(text).c_str()) == 0) return nullptr;
    return node;
}

// Inline HTML as the characters it was written with.
nodeHandle asText(cmark_node* html) {
    const char* literal = cmark_node_get_literal(html);
    return textNode(literal != nullptr ? literal : "");
}

// A block of HTML as a paragraph of its lines, as written.
nodeHandle asParagraph(cmark_node* html) {
    nodeHandle paragraph(cmark_node_new(CMARK_NODE_PARAGRAPH));
    const char* literal = cmark_node_get_literal(html);
    if (!paragraph || literal == nullptr) return paragraph;
    std::string_view lines(literal);
    while (lines.ends_with('\n'))
        lines.remove_suffix(1);
    for (bool first = true; !lines.empty() || first; first = false) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        if (!first) {
            nodeHandle lineBreak(cmark_node_new(CMARK_NODE_LINEBREAK));
            if (!lineBreak || cmark_node_append_child(paragraph.get(), lineBreak.get()) == 0)
                return nullptr;
            (void)lineBreak.release();
        }
        nodeHandle line = textNode(lines.substr(0, end));
        if (!line || cmark_node_append_child(paragraph.get(), line.get()) == 0) return nullptr;
        (void)line.release();
        lines.remove_prefix(std::min(end + 1, lines.size()));
    }
    return paragraph;
}

// What could load or run something made plain: each image in place of a
// link, no data: targets, and raw HTML, inline or a block, shown as the text
// it is. A node that cannot be replaced is dropped, never left live.
void madeInert(cmark_node* document) {
    std::vector<cmark_node*> images, links, html;
    {
        const std::unique_ptr<cmark_iter, freeIterator> walk(cmark_iter_new(document));
        for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
            cmark_node* node = cmark_iter_get_node(walk.get());
            if (event != CMARK_EVENT_ENTER) continue;
            const cmark_node_type type = cmark_node_get_type(node);
            if (type == CMARK_NODE_IMAGE) images.push_back(node);
            if (type == CMARK_NODE_LINK) links.push_back(node);
            if (type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_HTML_BLOCK)
                html.push_back(node);
        }
    }
    for (cmark_node* link : links)
        if (pointsInside(link)) (void)cmark_node_set_url(link, "");
    // HTML has no children, so each is replaced whatever its place.
    for (cmark_node* node : html)
        replace(node, cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE ? asText(node)
                                                                          : asParagraph(node));
    // The last first: an image inside another's description is replaced
    // before its container moves it.
    for (cmark_node* image : std::views::reverse(images))
        replace(image, asLink(image));
}

// A page's HTML may be this many times its note, and a little more.
constexpr std::size_t maxGrowth = 8;
constexpr std::size_t growthSlack = std::size_t{64} * 1024;

} // namespace

std::optional<std::string> markdownHTML(std::string_view text) {
    if (!quickToRender(text)) return std::nullopt;
    // Invalid UTF-8 is read as U+FFFD; NUL too, as CommonMark says.
    const nodeHandle document = parsed(text);
    if (!document) return std::nullopt;
    madeInert(document.get());
    const std::unique_ptr<char, freeText> html(
        cmark_render_html(document.get(), renderOptions, nullptr));
    if (!html) return std::string();
    const std::string_view rendered(html.get());
    if (rendered.size() > maxGrowth * text.size() + growthSlack) return std::nullopt;
    return std::string(rendered);
}

} // namespace quib::quibd::pages
