// Rendered notes kept for their next view: each text's own HTML, each
// account's own entries, and no more bytes than the bound.

#include "quibd/pages/markdown.hpp"
#include "quibd/pages/rendered_cache.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quib::quibd::pages;

// markdownHTML, counting the notes it is asked for.
struct countingRender {
    int calls = 0;
    std::optional<std::string> operator()(std::string_view text) {
        ++calls;
        return markdownHTML(text);
    }
};

rendering html(std::string text) {
    return std::make_shared<const std::optional<std::string>>(std::move(text));
}

TEST(RenderedCache, GivesEachTextItsOwnRenderingAndRendersItOnce) {
    const std::vector<std::string> notes = {
        "# One\n\n~~gone~~",
        "# One\n\n~~gone~", // differs in its last byte only
        "| a | b |\n|---|---|\n| 1 | 2 |",
        "- [x] done\n- [ ] not yet",
        "x[^1]\n\n[^1]: www.example.com",
        std::string(200 * 1024, 'x'), // shown as written: nothing to keep but that
        "",
    };
    renderedCache cache(1 << 20);
    countingRender counted;
    const auto render = [&](std::string_view text) { return counted(text); };
    for (int round = 0; round < 2; ++round)
        for (const std::string& note : notes) {
            SCOPED_TRACE(note.substr(0, 20));
            const rendering got = renderedThrough(cache, 7, note, render);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(*got, markdownHTML(note));
        }
    EXPECT_EQ(counted.calls, static_cast<int>(notes.size()));
    EXPECT_EQ(cache.entries(), notes.size());
}

TEST(RenderedCache, TwoAccountsNeverShareAnEntry) {
    renderedCache cache(1 << 20);
    const std::string note = "the same text, word for word";
    for (const std::int64_t account : {1, 2}) {
        const rendering got = renderedThrough(cache, account, note, [account](std::string_view) {
            return std::optional<std::string>("rendered for " + std::to_string(account));
        });
        EXPECT_EQ(**got, "rendered for " + std::to_string(account));
    }
    EXPECT_EQ(**cache.find(renderedKeyFor(1, note)), "rendered for 1");
    EXPECT_EQ(**cache.find(renderedKeyFor(2, note)), "rendered for 2");
    EXPECT_EQ(cache.find(renderedKeyFor(3, note)), nullptr);
    EXPECT_EQ(cache.entries(), 2U);
}

TEST(RenderedCache, IsBoundedInBytesAndDropsTheLeastRecentlyUsed) {
    constexpr std::size_t piece = 3000;
    renderedCache cache(10'000);
    const auto key = [](int n) { return renderedKeyFor(1, "note " + std::to_string(n)); };
    cache.keep(key(1), html(std::string(piece, 'a')));
    EXPECT_GE(cache.bytes(), piece); // an entry costs at least its HTML
    cache.keep(key(2), html(std::string(piece, 'b')));
    cache.keep(key(3), html(std::string(piece, 'c')));
    ASSERT_NE(cache.find(key(1)), nullptr); // 1 is now the most recently used
    cache.keep(key(4), html(std::string(piece, 'd')));
    EXPECT_LE(cache.bytes(), 10'000U);
    EXPECT_EQ(cache.entries(), 3U);
    EXPECT_EQ(cache.find(key(2)), nullptr); // the least recently used went
    for (const int kept : {1, 3, 4})
        EXPECT_NE(cache.find(key(kept)), nullptr) << kept;
    EXPECT_EQ(**cache.find(key(4)), std::string(piece, 'd'));

    // One larger than the whole bound is not kept, and takes nothing out.
    cache.keep(key(5), html(std::string(20'000, 'e')));
    EXPECT_EQ(cache.find(key(5)), nullptr);
    EXPECT_EQ(cache.entries(), 3U);

    // Kept again under the same key, an entry is counted once.
    const std::size_t before = cache.bytes();
    cache.keep(key(4), html(std::string(piece, 'f')));
    EXPECT_EQ(cache.bytes(), before);
    EXPECT_EQ(**cache.find(key(4)), std::string(piece, 'f'));
}

// Many threads asking at once, for texts and accounts in common: each gets
// its text's own rendering, as one alone would.
TEST(RenderedCache, ThreadsAskingAtOnceGetWhatOneAloneWould) {
    const std::vector<std::string> notes = {"~~a~~ www.example.com", "a|b\n-|-\n1|2",
                                            "- [ ] x[^n]\n\n[^n]: y", "plain"};
    std::vector<std::string> alone;
    for (const std::string& note : notes)
        alone.push_back(markdownHTML(note).value_or(""));
    renderedCache cache(4096); // small: entries go and come back while read
    std::vector<int> wrong(8, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < wrong.size(); ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    const std::size_t n = (t + static_cast<std::size_t>(i)) % notes.size();
                    const rendering got = renderedThrough(cache, static_cast<std::int64_t>(i % 3),
                                                          notes[n], markdownHTML);
                    if (got->value_or("") != alone[n]) ++wrong[t];
                }
            });
    }
    for (const int count : wrong)
        EXPECT_EQ(count, 0);
    EXPECT_LE(cache.bytes(), 4096U);
}

} // namespace
