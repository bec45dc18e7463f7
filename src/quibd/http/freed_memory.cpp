#include "quibd/http/freed_memory.hpp"

#include <cstddef>
#include <malloc.h>
#include <mutex>

namespace quib::quibd::http {

namespace {

// Left to itself, glibc raises its mmap threshold to the size of each large
// block freed (up to 32 MiB), so after the first multi-megabyte reply every
// later one is carved from the heap of the arena of whichever thread built
// it, and the trim threshold rises with it: measured with 500 slow readers
// of a 3.6 MB listing, quibd grew from 36 to 364 MiB and kept 340 MiB after
// they left. Fixed thresholds turn that off: a block of 256 KiB or more is
// mapped on its own and unmapped when freed, and a heap's free top past
// 1 MiB is handed back (the same run: 47 MiB at the peak, 33 MiB after).
// The cost is a mapping and its page faults for each such block, a few
// hundred microseconds for a 4 MiB listing; smaller blocks, nearly all of
// them, are untouched.
constexpr int mappedBlockBytes = 256 * 1024;
constexpr int keptFreeTopBytes = 1024 * 1024;

} // namespace

void giveFreedMemoryBack() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)::mallopt(M_MMAP_THRESHOLD, mappedBlockBytes);
        (void)::mallopt(M_TRIM_THRESHOLD, keptFreeTopBytes);
    });
}

} // namespace quib::quibd::http
