#include "quibd/http/freed_memory.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <malloc.h>

namespace quib::quibd::http {

namespace {

// Left to itself, glibc raises its mmap threshold to the size of each large
// block freed, so after the first multi-megabyte reply every later one is
// carved from the heap of the arena of whichever thread built it, and what
// those heaps free stays theirs: measured with 500 slow readers of a 3.6 MB
// listing, quibd grew from 36 to 364 MiB and kept 340 MiB after they left.
// Fixed thresholds (every block of 256 KiB mapped on its own) gave it back
// but cost a mapping and its page faults per reply: 1 MB listings from 64
// connections fell from 14,000 to 2,150 a second. Trimming now and then,
// off the loops, keeps the fast path and still gives the memory back.
std::atomic<bool> freedSinceTrim{false};

constexpr std::chrono::seconds trimEvery{1};

} // namespace

void largeBlockFreed() {
    freedSinceTrim.store(true, std::memory_order_relaxed);
}

freedMemoryTrimmer::freedMemoryTrimmer() : trimmer_([this] { trimUntilStopped(); }) {}

freedMemoryTrimmer::~freedMemoryTrimmer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    trimmer_.join();
}

void freedMemoryTrimmer::trimUntilStopped() {
    // The process's signals are for its main thread to take.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, trimEvery, [&] { return stopping_; }))
        if (freedSinceTrim.exchange(false, std::memory_order_relaxed)) {
            lock.unlock();
            (void)::malloc_trim(0);
            lock.lock();
        }
}

} // namespace quib::quibd::http
