#include "quibd/http/own_stack.hpp"

#include "quibd/waiting/waiting_place.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/stack_context.hpp>
#include <list>
#include <memory>
#include <sys/mman.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quib::quibd::http {
namespace {

// Handlers are shallow (rendering and searching run on the heavy pool), but
// the sanitizers' frames are several times larger. Only the pages touched
// take memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t stackBytes = 4 << 20;
#else
constexpr std::size_t stackBytes = 1 << 20;
#endif
constexpr std::size_t guardBytes = 64 << 10;
// Kept for reuse by each loop: making a stack costs three system calls.
constexpr std::size_t stacksKept = 64;

struct keptStacks {
    std::vector<void*> free;
    keptStacks() = default;
    keptStacks(const keptStacks&) = delete;
    keptStacks& operator=(const keptStacks&) = delete;
    ~keptStacks() {
        for (void* base : free)
            ::munmap(base, stackBytes);
    }
};
thread_local keptStacks kept;

// Stacks with an unmapped guard below, so that running off one faults at
// once instead of writing over whatever lies beneath.
struct guardedStacks {
    boost::context::stack_context allocate() {
        void* base = nullptr;
        if (!kept.free.empty()) {
            base = kept.free.back();
            kept.free.pop_back();
        } else {
            base = ::mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
            if (base == MAP_FAILED) throw std::bad_alloc();
            ::mprotect(base, guardBytes, PROT_NONE);
        }
        boost::context::stack_context made;
        made.size = stackBytes;
        made.sp = static_cast<char*>(base) + stackBytes;
        return made;
    }

    void deallocate(boost::context::stack_context& used) {
        void* base = static_cast<char*>(used.sp) - used.size;
#if defined(__SANITIZE_ADDRESS__)
        // A stack left by a switch, not a return, keeps its frames' marks.
        __asan_unpoison_memory_region(static_cast<char*>(base) + guardBytes,
                                      stackBytes - guardBytes);
#endif
        if (kept.free.size() < stacksKept)
            kept.free.push_back(base);
        else
            ::munmap(base, stackBytes);
    }
};

// The socket waits of one loop's stacks with their deadlines, looked over
// once a second while any is in: a wait past its deadline is cancelled. One
// timer a loop, not one a wait, which would cost two system calls each.
class deadlineWatch {
  public:
    struct entry {
        waiting::waitClock::time_point until;
        asio::posix::stream_descriptor* socket;
        bool expired = false;
    };
    using place = std::list<entry>::iterator;

    place enter(const asio::any_io_executor& loop, waiting::waitClock::time_point until,
                asio::posix::stream_descriptor& socket) {
        if (!timer_) timer_ = std::make_unique<asio::steady_timer>(loop);
        waits_.push_front({until, &socket});
        if (!ticking_) tick();
        return waits_.begin();
    }

    // Whether the wait was ended by its deadline.
    bool leave(place at) {
        const bool expired = at->expired;
        waits_.erase(at);
        return expired;
    }

  private:
    void tick() {
        ticking_ = true;
        timer_->expires_after(std::chrono::seconds(1));
        timer_->async_wait([this](const error_code& ec) {
            ticking_ = false;
            if (ec) return;
            const auto now = waiting::waitClock::now();
            for (entry& wait : waits_)
                if (!wait.expired && wait.until <= now) {
                    wait.expired = true;
                    wait.socket->cancel();
                }
            if (!waits_.empty()) tick();
        });
    }

    std::unique_ptr<asio::steady_timer> timer_;
    std::list<entry> waits_;
    bool ticking_ = false;
};
thread_local deadlineWatch deadlines;

// Waits by suspending this stack: the loop runs everything else meanwhile.
class stackWaits final : public waiting::waitingPlace {
  public:
    explicit stackWaits(const asio::yield_context& yield) : yield_(yield) {}

    bool socketReady(int fd, bool forWriting, waiting::waitClock::time_point until) override {
        const waiting::waitingHere away(waiting::threadWaitingPlace());
        const auto loop = yield_.get_executor();
        // Watched for this wait only: the descriptor stays its owner's.
        struct watched {
            asio::posix::stream_descriptor socket;
            ~watched() { (void)socket.release(); }
        } watch{asio::posix::stream_descriptor(loop, fd)};
        const auto kind = forWriting ? asio::posix::stream_descriptor::wait_write
                                     : asio::posix::stream_descriptor::wait_read;
        const auto entered = deadlines.enter(loop, until, watch.socket);
        error_code ec;
        watch.socket.async_wait(kind, yield_[ec]);
        return !deadlines.leave(entered);
    }

    bool woken(const std::function<void(waiting::wakeUp)>& arm,
               waiting::waitClock::time_point until) override {
        const auto loop = yield_.get_executor();
        auto timer = std::make_shared<asio::steady_timer>(loop, until);
        arm([timer, loop] { asio::post(loop, [timer] { timer->cancel(); }); });
        const waiting::waitingHere away(waiting::threadWaitingPlace());
        error_code ec;
        timer->async_wait(yield_[ec]);
        return ec == asio::error::operation_aborted;
    }

  private:
    const asio::yield_context& yield_;
};

} // namespace

asio::awaitable<void> onOwnStack(const std::function<void()>& work) {
    const auto loop = co_await asio::this_coro::executor;
    co_await asio::spawn(
        loop, std::allocator_arg, guardedStacks{},
        [&work](const asio::yield_context& yield) {
            stackWaits place(yield);
            const waiting::waitingHere here(place);
            work();
        },
        asio::use_awaitable);
}

} // namespace quib::quibd::http
