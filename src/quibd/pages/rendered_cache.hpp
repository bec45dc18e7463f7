#pragma once
// Notes' rendered HTML kept for the next time they are shown: cmark-gfm
// parses one note at a time in the whole process (markdown.cpp), so a note
// opened again and again is rendered once, not once a view. Kept by account
// and by a hash of the text, so that no entry is ever found for another
// account, and an edited note is a new entry, the old one aging out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quib::quibd::pages {

struct renderedKey {
    std::int64_t account = 0;
    std::array<unsigned char, 32> textHash{}; // BLAKE2b (crypto_generichash)
    bool operator==(const renderedKey&) const = default;
};

renderedKey renderedKeyFor(std::int64_t account, std::string_view text);

// A rendering: the HTML, or nothing for a note shown as written.
using rendering = std::shared_ptr<const std::optional<std::string>>;

// Least recently used first out, bounded in bytes: each entry costs its
// HTML and its bookkeeping. Safe to share between threads.
class renderedCache {
  public:
    explicit renderedCache(std::size_t byteLimit) : byteLimit_(byteLimit) {}

    // The kept rendering, or nullptr.
    rendering find(const renderedKey& key);
    // Keeps `html` under `key`, dropping the least recently used entries
    // past the bound; one larger than the whole bound is not kept.
    void keep(const renderedKey& key, rendering html);
    std::size_t bytes();
    std::size_t entries();

  private:
    struct keyHash {
        std::size_t operator()(const renderedKey& key) const;
    };
    struct entry {
        renderedKey key;
        rendering html;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::list<entry> used_; // most recently used first
    std::unordered_map<renderedKey, std::list<entry>::iterator, keyHash> byKey_;
    std::size_t bytes_ = 0;
    std::size_t byteLimit_;
};

// The account's rendering of `text` through `cache`: kept, or made by
// `render` and kept.
rendering
renderedThrough(renderedCache& cache, std::int64_t account, std::string_view text,
                const std::function<std::optional<std::string>(std::string_view)>& render);

} // namespace quib::quibd::pages
