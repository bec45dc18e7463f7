#include "quibd/pages/markdown.hpp"

#include <algorithm>
#include <cmark.h>
#include <cstdlib>
#include <memory>
#include <ranges>
#include <string_view>
#include <vector>

namespace quib::quibd {

namespace {

struct freeNode {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct freeIterator {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};
struct freeText {
    void operator()(char* text) const { std::free(text); }
};
using nodeHandle = std::unique_ptr<cmark_node, freeNode>;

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

// Each image in place of a link with its description and target; no data: targets.
void withoutEmbeds(cmark_node* document) {
    std::vector<cmark_node*> images, links;
    {
        const std::unique_ptr<cmark_iter, freeIterator> walk(cmark_iter_new(document));
        for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
            cmark_node* node = cmark_iter_get_node(walk.get());
            if (event != CMARK_EVENT_ENTER) continue;
            if (cmark_node_get_type(node) == CMARK_NODE_IMAGE) images.push_back(node);
            if (cmark_node_get_type(node) == CMARK_NODE_LINK) links.push_back(node);
        }
    }
    for (cmark_node* link : links)
        if (pointsInside(link)) (void)cmark_node_set_url(link, "");
    // The last first: an image inside another's description is replaced
    // before its container moves it.
    for (cmark_node* image : std::views::reverse(images)) {
        nodeHandle link(cmark_node_new(CMARK_NODE_LINK));
        if (!link) continue;
        (void)cmark_node_set_url(link.get(), pointsInside(image) ? "" : cmark_node_get_url(image));
        (void)cmark_node_set_title(link.get(), cmark_node_get_title(image));
        while (cmark_node* child = cmark_node_first_child(image)) {
            cmark_node_unlink(child);
            if (cmark_node_append_child(link.get(), child) == 0) cmark_node_free(child);
        }
        if (cmark_node_insert_before(image, link.get()) == 0) continue;
        (void)link.release(); // the document holds it now
        cmark_node_unlink(image);
        cmark_node_free(image);
    }
}

// Measured on the development machine, the costliest notes of each kind
// within these bounds render in 100 ms or less.
constexpr std::size_t maxRenderedNote = std::size_t{128} * 1024;
constexpr std::size_t maxBrackets = 8000;
constexpr std::size_t maxQuoteDepth = 32;
// A page's HTML may be this many times its note, and a little more.
constexpr std::size_t maxGrowth = 8;
constexpr std::size_t growthSlack = std::size_t{64} * 1024;

bool quickToRender(std::string_view text) {
    if (text.size() > maxRenderedNote) return false;
    if (static_cast<std::size_t>(std::ranges::count(text, '[')) > maxBrackets) return false;
    // Each '>' at the start of a line, spaces between them allowed, opens
    // one more quote.
    std::size_t depth = 0;
    bool lineStart = true;
    for (const char c : text) {
        if (c == '\n') {
            depth = 0;
            lineStart = true;
        } else if (lineStart && c == '>') {
            if (++depth > maxQuoteDepth) return false;
        } else if (c != ' ' && c != '\t') {
            lineStart = false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> markdownHTML(std::string_view text) {
    if (!quickToRender(text)) return std::nullopt;
    // Invalid UTF-8 is read as U+FFFD; NUL too, as CommonMark says.
    const nodeHandle document(
        cmark_parse_document(text.data(), text.size(), CMARK_OPT_VALIDATE_UTF8));
    if (!document) return "";
    withoutEmbeds(document.get());
    // Safe: without CMARK_OPT_UNSAFE, raw HTML and unsafe links are left out.
    const std::unique_ptr<char, freeText> html(
        cmark_render_html(document.get(), CMARK_OPT_DEFAULT));
    if (!html) return std::string();
    const std::string_view rendered(html.get());
    if (rendered.size() > maxGrowth * text.size() + growthSlack) return std::nullopt;
    return std::string(rendered);
}

} // namespace quib::quibd
