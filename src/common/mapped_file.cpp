/*
 * Maps a descriptor's first bytes; a null address stands for the empty mapping, which the
 * destructor skips.
 */
#include "common/mapped_file.hpp"

#include "common/io.hpp"

#include <sys/mman.h>

namespace quib {

result<mappedFile> mappedFile::map(int fd, std::size_t size) {
    // mmap fails with EINVAL on a zero length.
    if (size == 0) return mappedFile(nullptr, 0);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return platformError("map", "a spooled file");
    return mappedFile(at, size);
}

mappedFile::~mappedFile() {
    if (at_ != nullptr) ::munmap(at_, size_);
}

} // namespace quib
