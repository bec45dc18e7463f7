/*
 * Keeps finished renderings in a list ordered by use, with a map from key to list position for
 * lookup. renderedThrough ties it together: it makes the key, asks find, and on a miss renders and
 * calls keep. One mutex guards the list, the map and the byte count, which have to change
 * together.
 */
#include "quibd/pages/rendered_cache.hpp"

#include <cstring>
#include <sodium.h>
#include <utility>

namespace quib::quibd::pages {

renderedKey renderedKeyFor(std::int64_t account, std::string_view text) {
    renderedKey key{.account = account};
    crypto_generichash(key.textHash.data(), key.textHash.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return key;
}

std::size_t renderedCache::keyHash::operator()(const renderedKey& key) const {
    // The text's hash is spread well already.
    std::uint64_t head = 0;
    std::memcpy(&head, key.textHash.data(), sizeof head);
    // Different keys may share this value; the map still compares the whole key.
    return static_cast<std::size_t>(head ^ static_cast<std::uint64_t>(key.account));
}

rendering renderedCache::find(const renderedKey& key) {
    const std::lock_guard lock(mutex_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return nullptr;
    // Moving the node to the front leaves its iterator valid, so the map needs no update.
    used_.splice(used_.begin(), used_, found->second);
    return found->second->html;
}

void renderedCache::keep(const renderedKey& key, rendering html) {
    if (!html) return;
    // The map's node and the list's, roughly, beside the entry itself.
    constexpr std::size_t bookkeeping = sizeof(entry) + sizeof(renderedKey) + 64;
    const std::optional<std::string>& kept = *html;
    const std::size_t cost = bookkeeping + sizeof(std::optional<std::string>) +
                             (kept.has_value() ? kept->capacity() : 0);
    const std::lock_guard lock(mutex_);
    // Any older entry goes first, so its bytes are not counted twice.
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        bytes_ -= found->second->bytes;
        used_.erase(found->second);
        byKey_.erase(found);
    }
    if (cost > byteLimit_) return;
    // Ends before the list runs empty, because cost alone fits the limit.
    while (bytes_ + cost > byteLimit_) {
        bytes_ -= used_.back().bytes;
        byKey_.erase(used_.back().key);
        used_.pop_back();
    }
    used_.push_front({key, std::move(html), cost});
    byKey_.emplace(key, used_.begin());
    bytes_ += cost;
}

std::size_t renderedCache::bytes() {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t renderedCache::entries() {
    const std::lock_guard lock(mutex_);
    return used_.size();
}

rendering
renderedThrough(renderedCache& cache, std::int64_t account, std::string_view text,
                const std::function<std::optional<std::string>(std::string_view)>& render) {
    const renderedKey key = renderedKeyFor(account, text);
    if (rendering kept = cache.find(key)) return kept;
    // Runs without the lock, so two threads may render the same text; the later keep replaces the
    // earlier entry. An empty optional is cached too, since the pointer is not null.
    auto made = std::make_shared<const std::optional<std::string>>(render(text));
    cache.keep(key, made);
    return made;
}

} // namespace quib::quibd::pages
