#pragma once
// The bytes of one reply, held whole, with zeroed room behind them so that
// the JSON parser can read them where they lie.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quib {

// Gives back pages mapped for a reply.
struct mappingRelease {
    std::size_t length = 0;
    void operator()(char* at) const;
};

class replyBuffer {
  public:
    replyBuffer() = default;
    replyBuffer(replyBuffer&&) noexcept = default;
    replyBuffer& operator=(replyBuffer&&) noexcept = default;
    replyBuffer(const replyBuffer&) = delete;
    replyBuffer& operator=(const replyBuffer&) = delete;

    // Room for a reply of announced length, allocated once. A large one is
    // placed on 2 MiB pages where the system offers them: on virtual
    // machines first touching each 4 KiB page costs more than the copy.
    void reserve(std::size_t length);
    void append(const char* data, std::size_t count);
    // Zeroed bytes after the reply, as the parser reads ahead.
    void pad(std::size_t count);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data(), size_}; }

  private:
    const char* data() const { return mapped_ ? mapped_.get() : heap_.data(); }

    std::unique_ptr<char, mappingRelease> mapped_;
    std::size_t capacity_ = 0; // of mapped_
    std::string heap_;         // when nothing is mapped
    std::size_t size_ = 0;
};

} // namespace quib
