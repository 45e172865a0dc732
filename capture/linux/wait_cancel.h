// A way to give up, from another thread, every wait on the sound server of the connections that
// carry it: a source listing that the program no longer wants (it quits) ends its waits at once
// instead of running on into the program's exit.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

struct pa_threaded_mainloop;

class PulseWaitCancel {
public:
    // Any thread. Every wait of an attached connection, now and later, fails at once.
    void Cancel();
    // Under the waiting connection's loop lock.
    bool Cancelled() const { return cancelled_; }

    // A connection's loop while it may wait, so Cancel can wake it. Never with that loop's lock
    // held (Cancel takes it while holding the list).
    void Attach(pa_threaded_mainloop* loop);
    void Detach(pa_threaded_mainloop* loop);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<pa_threaded_mainloop*> loops_;
};
