#include "quib/refs.hpp"

#include "common/io.hpp"
#include "common/text.hpp"
#include "quib/drafts.hpp"
#include "quib/editor.hpp"

#include <algorithm>
#include <cstdio>

namespace quib {

result<std::string> resolveID(std::span<const note> notes, std::string_view reference) {
    std::size_t candidates = 0;
    std::string_view only;
    for (const note& n : notes) {
        // An exact ID wins even over prefix matches seen before it.
        if (n.ID == reference) return n.ID;
        if (n.ID.starts_with(reference)) {
            if (++candidates == 1) only = n.ID;
        }
    }
    if (candidates == 0) return fail("no note matching " + quote(reference));
    if (candidates > 1)
        return fail(quote(reference) + " is ambiguous (" + std::to_string(candidates) +
                    " matches) — use more characters");
    return std::string(only);
}

status cmdRm(client& c, std::span<const std::string> words) {
    if (words.empty()) return fail("usage: quib rm <id> [id...]");
    // Every ID begins with the empty text, so an empty reference (an unset
    // shell variable, as a rule) would delete whichever note happens to be
    // alone. Checked before any request, so nothing is deleted.
    if (std::ranges::any_of(words, [](const std::string& word) { return word.empty(); }))
        return fail("refusing an empty note reference (give an ID or an ID prefix)");

    // One fetch for all words: a note deleted earlier in this run still
    // resolves, and the service decides what a second delete means.
    auto notes = c.list();
    if (!notes) return std::unexpected(notes.error());

    for (const std::string& word : words) {
        auto id = resolveID(*notes, word);
        if (!id) return std::unexpected(id.error());
        if (auto deleted = c.del(*id); !deleted) return deleted;
        writeLine(stdout, "deleted " + terminalSafe(stdout, shortID(*id)));
    }
    return {};
}

status cmdEdit(client& c, std::span<const std::string> words) {
    if (words.empty()) return fail("usage: quib edit <id>");

    auto notes = c.list();
    if (!notes) return std::unexpected(notes.error());

    auto id = resolveID(*notes, words.front());
    if (!id) return std::unexpected(id.error());
    // Present by construction: the ID came from this list.
    const note& listed = *std::ranges::find(*notes, *id, &note::ID);

    auto text = editorNote(listed.Body);
    if (!text) return std::unexpected(text.error());

    // Emptiness first: a blank stored body left as it was is still refused.
    if (trim(*text).empty())
        return fail("refusing to save an empty note (use `quib rm` to delete)");
    if (*text == listed.Body) {
        writeLine(stderr, "unchanged");
        return {};
    }

    // What the user wrote outlives a failed save.
    // Only over the version the editor was opened on.
    if (auto updated = c.update(listed.ID, *text, listed.UpdatedAt); !updated)
        return std::unexpected(keptOnFailure(updated.error(), *text));
    writeLine(stdout, terminalSafe(stdout, shortID(listed.ID)));
    return {};
}

} // namespace quib
