#pragma once
// A file's first bytes mapped read-only: read in place, without a copy in
// the heap, and unmapped when this goes.

#include "common/error.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

namespace quib {

class mappedFile {
  public:
    // The first `size` bytes of the open file `fd`; empty for 0.
    static result<mappedFile> map(int fd, std::size_t size);

    mappedFile(mappedFile&& other) noexcept
        : at_(std::exchange(other.at_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    mappedFile& operator=(mappedFile&&) = delete;
    mappedFile(const mappedFile&) = delete;
    mappedFile& operator=(const mappedFile&) = delete;
    ~mappedFile();

    std::string_view bytes() const {
        return at_ == nullptr ? std::string_view()
                              : std::string_view(static_cast<const char*>(at_), size_);
    }

  private:
    mappedFile(void* at, std::size_t size) : at_(at), size_(size) {}
    void* at_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace quib
