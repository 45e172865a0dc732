// The server's name through a libpulse connection of its own, made and closed for the one
// question: the probe runs before a source has a connection, and on the start's own thread.
#include "capture/linux/pulse/pulse_server_name.h"

#include "capture/linux/pulse/pulse_connection.h"
#include "capture/linux/wait_cancel.h"

#include <pulse/pulseaudio.h>

namespace {

// Runs a private main loop and context just long enough to learn the server's name. The caller
// holds the loop lock and sleeps while the callbacks note the reply or the expiry in Probe and
// signal it; a cancel wakes it from outside. Both waits end on success, a broken context, the
// deadline or a cancel, and control then falls through to one teardown. Probe lives on the
// caller's stack, so the loop must be stopped before the function returns.
struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool expired = false;
    std::string name;
};

}  // namespace

std::optional<std::string> PulseServerName(const LinuxCaptureOptions& options, std::string& error) {
    Probe probe;
    probe.loop = pa_threaded_mainloop_new();
    if (!probe.loop) {
        error = PulseStepFailed(kConnectStep, PA_ERR_INTERNAL);
        return std::nullopt;
    }
    if (pa_threaded_mainloop_start(probe.loop) < 0) {
        pa_threaded_mainloop_free(probe.loop);
        error = PulseStepFailed(kConnectStep, PA_ERR_INTERNAL);
        return std::nullopt;
    }
    // A cancel raised before this point is still noticed, because both waits test the flag before
    // they sleep.
    if (options.cancel) options.cancel->Attach(probe.loop, &PulseWake);
    const auto cancelled = [&] { return options.cancel && options.cancel->Cancelled(); };
    bool ok = false;
    pa_threaded_mainloop_lock(probe.loop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(probe.loop);
    // One deadline spans the connection and the query: of 2000 ms, a connect that takes 1500
    // leaves 500 for the answer.
    const timeval deadline = PulseAfter(options.answerTimeout);
    pa_time_event* timer = api->time_new(
        api, &deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
            auto* p = static_cast<Probe*>(user);
            p->expired = true;
            pa_threaded_mainloop_signal(p->loop, 0);
        },
        &probe);
    pa_context* context = pa_context_new(api, "Wavepluck");
    if (context) {
        pa_context_set_state_callback(
            context, [](pa_context*, void* user) { pa_threaded_mainloop_signal(static_cast<Probe*>(user)->loop, 0); },
            &probe);
        const char* server = options.pulseServer.empty() ? nullptr : options.pulseServer.c_str();
        if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            // The wait releases the loop lock while asleep, so the callbacks can run; a wake does
            // not say which of them signalled, hence the full recheck.
            while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
                   !probe.expired && !cancelled())
                pa_threaded_mainloop_wait(probe.loop);
            if (pa_context_get_state(context) == PA_CONTEXT_READY) {
                pa_operation* op = pa_context_get_server_info(
                    context,
                    [](pa_context*, const pa_server_info* info, void* user) {
                        auto* p = static_cast<Probe*>(user);
                        if (info && info->server_name) p->name = info->server_name;
                        p->done = true;
                        pa_threaded_mainloop_signal(p->loop, 0);
                    },
                    &probe);
                while (op && !probe.done && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !probe.expired &&
                       !cancelled())
                    pa_threaded_mainloop_wait(probe.loop);
                if (op) {
                    // An unanswered query is cancelled so that its callback cannot touch probe
                    // later.
                    if (!probe.done) pa_operation_cancel(op);
                    pa_operation_unref(op);
                }
                ok = probe.done;
            }
        }
        if (!ok && !cancelled())
            error = PulseStepFailed(kConnectStep, probe.expired ? PA_ERR_TIMEOUT : pa_context_errno(context));
        // Cleared first, since disconnecting changes the state and would call back.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    } else {
        error = PulseStepFailed(kConnectStep, PA_ERR_INTERNAL);
    }
    api->time_free(timer);
    pa_threaded_mainloop_unlock(probe.loop);
    // Done with the loop lock released, as Cancel takes that lock while holding its list, and
    // before the free, so Cancel cannot wake a dead loop.
    if (options.cancel) options.cancel->Detach(probe.loop);
    // Joins the loop thread, which needs the loop lock to finish; holding it here would deadlock.
    pa_threaded_mainloop_stop(probe.loop);
    pa_threaded_mainloop_free(probe.loop);
    if (!ok) return std::nullopt;
    return probe.name;
}
