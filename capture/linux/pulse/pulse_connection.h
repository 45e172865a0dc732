// One client connection to the sound server for the libpulse captures: a threaded main loop, a
// context on it, the loop's lock, bounded waits for the server's answers and the texts that name a
// failed step. The device and the application captures each hold one; listings open their own.
//
// Threads: Begin, Open and Close on the UI thread (or the thread that owns the connection); every
// other member with the loop's lock held. libpulse's callbacks run on the loop's thread with that
// lock held; the connection's state callback may also run inside pa_context_connect (in Begin).
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <pulse/pulseaudio.h>

#include "capture/linux/capture_options.h"
#include "capture/linux/step_text.h"

// The steps only libpulse's captures take (the shared ones are in step_text.h), as the error texts
// name them.
inline constexpr const char* kPulseServerStep = "Querying the sound server";
inline constexpr const char* kPulseSinkStep = "Querying the output device";

// "<step> failed (<libpulse's text for paError>)".
std::string PulseStepFailed(const char* step, int paError);
// The moment `span` from now, as the main loop's time events take it.
timeval PulseAfter(std::chrono::milliseconds span);
// A WaitCancel's wake for a pa_threaded_mainloop: signals its waiters under its lock. Any thread but
// the loop's own, without that lock held.
void PulseWake(void* loop);

class PulseLoopLock {
public:
    explicit PulseLoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~PulseLoopLock() { pa_threaded_mainloop_unlock(loop_); }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// While it lives (loop lock held): wakes the loop's waiters once `span` has passed.
class PulseAlarm {
public:
    PulseAlarm(pa_threaded_mainloop* loop, std::chrono::milliseconds span);
    ~PulseAlarm();
    PulseAlarm(const PulseAlarm&) = delete;
    PulseAlarm& operator=(const PulseAlarm&) = delete;

    bool Rang() const { return rang_; }

private:
    static void Ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* user);

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool rang_ = false;
};

class PulseConnection {
public:
    explicit PulseConnection(const LinuxCaptureOptions& options) : options_(options) {}
    ~PulseConnection() { Close(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Set before Begin: raised when a connection that was ready is lost (server gone).
    std::atomic<bool>* raiseOnLoss = nullptr;
    // Set before Begin: called (loop lock held) after every change of the connection's state.
    void (*onChange)(void* user) = nullptr;
    void* changeUser = nullptr;

    // Starts the loop thread and begins connecting, without waiting for the server. False: `error`
    // says why and nothing is left open.
    bool Begin(std::string& error);
    // Loop lock held, after Begin: waits at most the timeout for the connection.
    bool AwaitReady(std::string& error);
    // Begin, then AwaitReady. False: `error` says why and nothing is left open.
    bool Open(std::string& error);
    // Disconnects and joins the loop thread; afterwards no callback of this connection runs.
    void Close();
    // Loop lock held. Ends the connection to the server but keeps the loop for Close; nothing of
    // the context reaches its owner any more (no loss is reported for it).
    void Disconnect();
    // Loop lock held. Every wait, now and later until Close, fails at once: gives up a start under
    // way on another thread.
    void Cancel();
    bool Cancelled() const;

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }

    // Loop lock held. Waits until `done()` holds; false (with "<step> failed (...)" in `error`)
    // when the connection breaks, the server does not answer within the timeout, or the wait is
    // cancelled.
    template <typename Done>
    bool WaitFor(Done done, const char* step, std::string& error) {
        const PulseAlarm timeout(loop_, options_.answerTimeout);
        while (!done()) {
            if (!Waiting(timeout, step, error)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        return true;
    }

    // Loop lock held. Waits for `op` (issued with a reply whose `done` its callback sets) and
    // makes sure its callback can no longer run afterwards.
    template <typename Reply>
    bool Finish(pa_operation* op, Reply& reply, const char* step, std::string& error) {
        if (!op) {
            error = PulseStepFailed(step, pa_context_errno(context_));
            return false;
        }
        const bool ok = WaitFor([&] { return reply.done; }, step, error);
        if (!reply.done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    // Whether a wait may go on; false with the reason in `error`.
    bool Waiting(const PulseAlarm& timeout, const char* step, std::string& error) const;
    static void OnState(pa_context* c, void* user);

    LinuxCaptureOptions options_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;   // under the loop lock (or before the loop runs)
    bool cancelled_ = false;  // under the loop lock
};
