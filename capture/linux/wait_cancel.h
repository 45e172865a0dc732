// A way to give up, from another thread, every wait on a sound server of the connections that
// carry it: a source listing that the program no longer wants (it quits) ends its waits at once
// instead of running on into the program's exit. It knows no sound-server library: each backend
// attaches its waiting loop with the function that wakes it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

class WaitCancel {
public:
    // Wakes the waits that sleep on `loop` (the backend's own loop object), so that they look at
    // Cancelled() again. Called by Cancel on its caller's thread; takes the loop's lock itself.
    using Wake = void (*)(void* loop);

    // Any thread. Every wait of an attached connection, now and later, fails at once.
    void Cancel();
    // Under the waiting connection's loop lock.
    bool Cancelled() const { return cancelled_; }

    // A connection's loop while it may wait, so Cancel can wake it. Never with that loop's lock
    // held (Cancel takes it while holding the list).
    void Attach(void* loop, Wake wake);
    void Detach(void* loop);

private:
    struct Waiter {
        void* loop;
        Wake wake;
    };

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<Waiter> waiters_;
};
