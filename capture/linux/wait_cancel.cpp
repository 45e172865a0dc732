// Waking the waits that a cancel ends: each wait sleeps on its backend's loop, so the cancel wakes
// every attached loop after raising the flag the waits look at.
#include "capture/linux/wait_cancel.h"

#include <algorithm>

void WaitCancel::Cancel() {
    cancelled_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Waiter& waiter : waiters_) waiter.wake(waiter.loop);
}

void WaitCancel::Attach(void* loop, Wake wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.push_back({loop, wake});
}

void WaitCancel::Detach(void* loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), [loop](const Waiter& w) { return w.loop == loop; }),
                   waiters_.end());
}
