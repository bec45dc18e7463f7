#pragma once
// Memory a large reply took goes back to the system soon after it is freed,
// not kept by the allocator for later.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quib::quibd::http {

// Says that a large block (a reply of a megabyte or more) was just freed.
void largeBlockFreed();

// While it lives, a thread of its own hands the allocator's free memory back
// to the system about once a second, when a large block was freed since.
class freedMemoryTrimmer {
  public:
    freedMemoryTrimmer();
    ~freedMemoryTrimmer();
    freedMemoryTrimmer(const freedMemoryTrimmer&) = delete;
    freedMemoryTrimmer& operator=(const freedMemoryTrimmer&) = delete;

  private:
    void trimUntilStopped();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread trimmer_; // last: started once the rest is ready
};

} // namespace quib::quibd::http
