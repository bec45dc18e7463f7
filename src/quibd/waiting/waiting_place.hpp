#pragma once
// Where a call that must wait for a socket, or for something another thread
// hands over, does its waiting. On an event loop, inside a request's own
// stack, the request steps aside and the loop serves everyone else
// meanwhile; on any other thread (a pool's, a command's), the thread waits.

#include <chrono>
#include <functional>

namespace quib::quibd::waiting {

using waitClock = std::chrono::steady_clock;

// Called, from any thread and at most once, to end a wait.
using wakeUp = std::function<void()>;

class waitingPlace {
  public:
    // Until the descriptor can be read (or written), or `until`: false when
    // the time ran out first.
    virtual bool socketReady(int fd, bool forWriting, waitClock::time_point until) = 0;
    // Until the function handed to `arm` is called, or `until`: false when
    // the time ran out first (the function may still be called later, to no
    // effect).
    virtual bool woken(const std::function<void(wakeUp)>& arm, waitClock::time_point until) = 0;

  protected:
    ~waitingPlace() = default;
};

// This thread's waiting place: the stack it runs on, else the thread's own.
waitingPlace& currentWaitingPlace();
// The thread's own, which waits by holding the thread.
waitingPlace& threadWaitingPlace();

// Makes `place` this thread's while it lives (the one before it then holds
// again). A stack that steps aside on a shared thread sets the thread's own
// for as long as it is away, so that what runs meanwhile never waits in it.
class waitingHere {
  public:
    explicit waitingHere(waitingPlace& place);
    ~waitingHere();
    waitingHere(const waitingHere&) = delete;
    waitingHere& operator=(const waitingHere&) = delete;

  private:
    waitingPlace* before_;
};

} // namespace quib::quibd::waiting
