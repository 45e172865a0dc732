// Waking the waits that a cancel ends: each wait sleeps in pa_threaded_mainloop_wait, so the
// cancel signals every attached loop after raising the flag the waits look at.
#include "capture/linux/wait_cancel.h"

#include <pulse/thread-mainloop.h>

#include <algorithm>

void PulseWaitCancel::Cancel() {
    cancelled_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (pa_threaded_mainloop* loop : loops_) {
        pa_threaded_mainloop_lock(loop);
        pa_threaded_mainloop_signal(loop, 0);
        pa_threaded_mainloop_unlock(loop);
    }
}

void PulseWaitCancel::Attach(pa_threaded_mainloop* loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    loops_.push_back(loop);
}

void PulseWaitCancel::Detach(pa_threaded_mainloop* loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    loops_.erase(std::remove(loops_.begin(), loops_.end(), loop), loops_.end());
}
