// The PipeWire client connection. A wait sleeps on the thread loop's condition until its deadline:
// every event it waits for signals that condition, and a cancel raised from another thread does too,
// through the WaitCancel the loop is attached to while it may wait.
#include "capture/linux/pipewire/pipewire_connection.h"

#include "capture/linux/step_text.h"
#include "capture/linux/wait_cancel.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <utility>

#include <spa/support/thread.h>

namespace {

// "<step> failed (<the text for errnoValue>)", a timeout in the words libpulse's captures use.
std::string PipeWireStepFailed(const char* step, int errnoValue) {
    return StepFailed(step, errnoValue == ETIMEDOUT ? "Timeout" : std::strerror(errnoValue));
}

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// A WaitCancel's wake: any thread but the loop's own, without the loop's lock.
void Wake(void* loop) {
    auto* threadLoop = static_cast<pw_thread_loop*>(loop);
    PipeWireLock lock(threadLoop);
    pw_thread_loop_signal(threadLoop, false);
}

}  // namespace

PipeWireConnection::PipeWireConnection(Options options) : options_(std::move(options)) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
}

bool PipeWireConnection::Begin(std::string& error) {
    loop_ = pw_thread_loop_new("wavepluck-pipewire", nullptr);
    if (!loop_ || pw_thread_loop_start(loop_) < 0) {
        error = PipeWireStepFailed(kConnectStep, errno ? errno : EIO);
        Close();
        return false;
    }
    if (options_.cancel) options_.cancel->Attach(loop_, &Wake);
    return true;
}

bool PipeWireConnection::Connect(std::string& error) {
    // The real-time variant of the client set-up: its data thread, where the capture's process
    // callback runs, may get a real-time priority and so keeps its deadline on a busy machine.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) {
        error = PipeWireStepFailed(kConnectStep, errno ? errno : EIO);
        return false;
    }
    pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Wavepluck", nullptr);
    if (!options_.remote.empty()) pw_properties_set(props, PW_KEY_REMOTE_NAME, options_.remote.c_str());
    core_ = pw_context_connect(context_, props, 0);
    if (!core_) {
        error = PipeWireStepFailed(kConnectStep, errno ? errno : ECONNREFUSED);
        return false;
    }
    static const pw_core_events kEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = &PipeWireConnection::OnDone;
        events.error = &PipeWireConnection::OnError;
        return events;
    }();
    pw_core_add_listener(core_, &coreListener_, &kEvents, this);
    // A daemon that accepts the connection but never answers (stopped) is caught here.
    if (!Sync(kConnectStep, error)) return false;
    ready_ = true;
    return true;
}

void PipeWireConnection::Close() {
    if (!loop_) return;
    if (options_.cancel) options_.cancel->Detach(loop_);
    pw_thread_loop_lock(loop_);
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    ready_ = false;
    raised_ = false;
    lost_ = false;
    lastError_ = 0;
    doneSeq_ = -1;
    cancelled_ = false;
}

void PipeWireConnection::Cancel() {
    cancelled_ = true;
    pw_thread_loop_signal(loop_, false);
}

bool PipeWireConnection::Cancelled() const {
    return cancelled_ || (options_.cancel && options_.cancel->Cancelled());
}

bool PipeWireConnection::WaitFor(const std::function<bool()>& done, const char* step, std::string& error) {
    timespec now{};
    pw_thread_loop_get_time(loop_, &now, 0);
    const std::int64_t deadline =
        Nanoseconds(now) + std::chrono::duration_cast<std::chrono::nanoseconds>(options_.timeout).count();
    while (!done()) {
        if (Cancelled()) return false;
        if (lost_) {
            error = PipeWireStepFailed(step, lastError_ ? -lastError_ : EPIPE);
            return false;
        }
        pw_thread_loop_get_time(loop_, &now, 0);
        const std::int64_t left = deadline - Nanoseconds(now);
        if (left <= 0) {
            error = PipeWireStepFailed(step, ETIMEDOUT);
            return false;
        }
        timespec until{};
        pw_thread_loop_get_time(loop_, &until, left);
        pw_thread_loop_timed_wait_full(loop_, &until);
    }
    return true;
}

bool PipeWireConnection::Sync(const char* step, std::string& error) {
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    return WaitFor([this, seq] { return doneSeq_ == seq; }, step, error);
}

// The real-time module raises the calling thread, which must be the loop thread itself (RTKit is
// told the caller's thread id).
bool PipeWireConnection::RaiseLoopThread() {
    if (raised_ || !context_ || !pw_thread_loop_in_thread(loop_)) return false;
    raised_ = true;
    auto* utils = static_cast<spa_thread_utils*>(pw_context_get_object(context_, SPA_TYPE_INTERFACE_ThreadUtils));
    int lowest = 0, highest = 0;
    return utils && spa_thread_utils_get_rt_range(utils, nullptr, &lowest, &highest) >= 0 &&
           spa_thread_utils_acquire_rt(utils, reinterpret_cast<spa_thread*>(pthread_self()), lowest) >= 0;
}

// Loop thread.
void PipeWireConnection::OnDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE) return;
    self->doneSeq_ = seq;
    pw_thread_loop_signal(self->loop_, false);
}

// Loop thread. An error on the core itself is the connection's end (the daemon went away: EPIPE);
// errors on other objects (a link refused) belong to their own listeners.
void PipeWireConnection::OnError(void* data, uint32_t id, int, int res, const char*) {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE) return;
    self->lost_ = true;
    self->lastError_ = res;
    if (self->ready_ && self->raiseOnLoss) *self->raiseOnLoss = true;
    pw_thread_loop_signal(self->loop_, false);
}
