#include "quib/reply_buffer.hpp"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace quib {

namespace {

constexpr std::size_t largePage = 2 << 20;

} // namespace

void mappingRelease::operator()(char* at) const {
    ::munmap(at, length);
}

void replyBuffer::reserve(std::size_t length) {
    if (length < largePage / 2 || mapped_ || size_ > 0) {
        heap_.reserve(length);
        return;
    }
    // Whole large pages, aligned to one, so that each can be one page.
    const std::size_t rounded = (length + largePage - 1) / largePage * largePage;
    void* area = ::mmap(nullptr, rounded + largePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        heap_.reserve(length);
        return;
    }
    auto* start = static_cast<char*>(area);
    const std::size_t skip =
        (largePage - reinterpret_cast<std::uintptr_t>(start) % largePage) % largePage;
    // Keep only the aligned part.
    if (skip > 0) ::munmap(start, skip);
    ::munmap(start + skip + rounded, largePage - skip);
    // Large pages where they are (nearly) filled: a last page mostly empty
    // would count 2 MiB of memory for a few bytes.
    const std::size_t huge =
        rounded - length < largePage / 4 ? rounded : length / largePage * largePage;
    if (huge > 0) ::madvise(start + skip, huge, MADV_HUGEPAGE);
    mapped_ = std::unique_ptr<char, mappingRelease>(start + skip, mappingRelease{rounded});
    capacity_ = rounded;
}

void replyBuffer::append(const char* data, std::size_t count) {
    if (mapped_ && size_ + count <= capacity_) {
        std::memcpy(mapped_.get() + size_, data, count);
    } else {
        if (mapped_) { // more than announced: on the heap from here on
            heap_.assign(mapped_.get(), size_);
            mapped_.reset();
        }
        heap_.append(data, count);
    }
    size_ += count;
}

void replyBuffer::pad(std::size_t count) {
    // Fresh mapped pages are zero already.
    if (mapped_ && capacity_ - size_ >= count) return;
    if (mapped_) {
        heap_.assign(mapped_.get(), size_);
        mapped_.reset();
    }
    heap_.resize(size_ + count, '\0');
}

} // namespace quib
