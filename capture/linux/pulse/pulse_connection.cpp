// The connection core of the libpulse captures. A failed connect may report its state change inside
// pa_context_connect, on the caller's thread: Begin holds the loop lock around it like any callback.
#include "capture/linux/pulse/pulse_connection.h"

#include "capture/linux/wait_cancel.h"

std::string PulseStepFailed(const char* step, int paError) {
    return StepFailed(step, pa_strerror(paError));
}

void PulseWake(void* loop) {
    auto* mainloop = static_cast<pa_threaded_mainloop*>(loop);
    PulseLoopLock lock(mainloop);
    pa_threaded_mainloop_signal(mainloop, 0);
}

// Wall-clock time from pa_gettimeofday plus the span in microseconds: 250 ms adds 250000. A
// negative span would wrap in the unsigned cast, so callers pass zero or more.
timeval PulseAfter(std::chrono::milliseconds span) {
    timeval at;
    pa_gettimeofday(&at);
    pa_timeval_add(&at, static_cast<pa_usec_t>(span.count()) * PA_USEC_PER_MSEC);
    return at;
}

PulseAlarm::PulseAlarm(pa_threaded_mainloop* loop, std::chrono::milliseconds span)
    : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
    const timeval at = PulseAfter(span);
    // The event fires once and rang_ is never reset, so a waiter that wakes late still sees it.
    // Ring only marks and signals; the event stays allocated until the destructor frees it.
    event_ = api_->time_new(api_, &at, &PulseAlarm::Ring, this);
}

// Needs the loop lock still held: declare an alarm after its PulseLoopLock, as Start does, so that
// it is destroyed first and Ring cannot run on a dead object.
PulseAlarm::~PulseAlarm() { api_->time_free(event_); }

// Main-loop thread.
void PulseAlarm::Ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
    auto* self = static_cast<PulseAlarm*>(user);
    self->rang_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
}

bool PulseConnection::Begin(std::string& error) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        error = PulseStepFailed(kConnectStep, PA_ERR_INTERNAL);
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, "wavepluck-audio");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        error = PulseStepFailed(kConnectStep, PA_ERR_INTERNAL);
        Close();
        return false;
    }
    if (options_.cancel) options_.cancel->Attach(loop_, &PulseWake);
    bool ok = false;
    {
        PulseLoopLock lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Wavepluck");
        if (!context_) {
            error = PulseStepFailed(kConnectStep, PA_ERR_INTERNAL);
        } else {
            // Set before connecting, so that a refusal reported inside pa_context_connect already
            // reaches OnState.
            pa_context_set_state_callback(context_, &PulseConnection::OnState, this);
            // Null leaves the choice of server to libpulse's own defaults; NOAUTOSPAWN below keeps
            // it from launching a daemon when none runs.
            const char* server = options_.pulseServer.empty() ? nullptr : options_.pulseServer.c_str();
            ok = pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
            if (!ok) error = PulseStepFailed(kConnectStep, pa_context_errno(context_));
        }
    }
    // Outside the block above because Close joins the loop thread, which would deadlock with the
    // lock held.
    if (!ok) Close();
    return ok;
}

bool PulseConnection::AwaitReady(std::string& error) {
    return WaitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, kConnectStep, error);
}

bool PulseConnection::Open(std::string& error) {
    if (!Begin(error)) return false;
    bool ok = false;
    {
        PulseLoopLock lock(loop_);
        ok = AwaitReady(error);
    }
    if (!ok) Close();
    return ok;
}

// Does nothing without a loop, so repeated calls and the destructor after a failed Begin are fine.
void PulseConnection::Close() {
    if (!loop_) return;
    // Comes before the loop is freed, since PulseWake locks the loop it was attached with.
    if (options_.cancel) options_.cancel->Detach(loop_);
    {
        PulseLoopLock lock(loop_);
        if (context_) {
            Disconnect();
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    // Both flags belong to one connection; a later Begin starts with neither a past loss nor a
    // past cancel.
    wasReady_ = false;
    cancelled_ = false;
}

void PulseConnection::Disconnect() {
    if (!context_) return;
    // Callbacks go first: disconnecting changes the state, which OnState would otherwise report as
    // a lost server.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
}

void PulseConnection::Cancel() {
    cancelled_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseConnection::Cancelled() const { return cancelled_ || (options_.cancel && options_.cancel->Cancelled()); }

// WaitFor tests done() before calling this, so an answer that arrives together with the timeout
// still counts. A broken connection is reported ahead of a timeout, and a timeout ahead of a
// cancel.
bool PulseConnection::Waiting(const PulseAlarm& timeout, const char* step, std::string& error) const {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        error = PulseStepFailed(step, pa_context_errno(context_));
    else if (timeout.Rang())
        error = PulseStepFailed(step, PA_ERR_TIMEOUT);
    else if (Cancelled())
        error = PulseStepFailed(step, PA_ERR_KILLED);
    else
        return true;
    return false;
}

// Main-loop thread, or the caller's thread inside pa_context_connect.
void PulseConnection::OnState(pa_context* c, void* user) {
    auto* self = static_cast<PulseConnection*>(user);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) self->wasReady_ = true;
    // Only a connection that was once ready can be lost; a refused connect raises nothing. The
    // flag is raised before onChange because PulseCapture::Fail, reached through it, clears the
    // same flag for a start that broke off.
    if (!PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_UNCONNECTED && self->wasReady_ && self->raiseOnLoss)
        *self->raiseOnLoss = true;
    if (self->onChange) self->onChange(self->changeUser);
    pa_threaded_mainloop_signal(self->loop_, 0);
}
