// The server's name through libpulse: PipeWire's pulse server calls itself "PulseAudio (on
// PipeWire x.y.z)". The PipeWire socket alone would not do: desktops that keep PulseAudio for sound
// often run PipeWire for screen sharing beside it.
#include "capture/linux/sound_server_probe.h"

#include "capture/linux/wait_cancel.h"

#include <cstring>

#include <pulse/pulseaudio.h>

namespace {

constexpr const char* kStep = "Connecting to the sound server";

struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool expired = false;
    std::string name;
};

}  // namespace

std::optional<SoundServer> ProbeSoundServer(const PulseCaptureOptions& options, std::string& error) {
    Probe probe;
    probe.loop = pa_threaded_mainloop_new();
    if (!probe.loop) {
        error = std::string(kStep) + " failed (" + pa_strerror(PA_ERR_INTERNAL) + ")";
        return std::nullopt;
    }
    if (pa_threaded_mainloop_start(probe.loop) < 0) {
        pa_threaded_mainloop_free(probe.loop);
        error = std::string(kStep) + " failed (" + pa_strerror(PA_ERR_INTERNAL) + ")";
        return std::nullopt;
    }
    if (options.cancel) options.cancel->Attach(probe.loop);
    const auto cancelled = [&] { return options.cancel && options.cancel->Cancelled(); };
    bool ok = false;
    pa_threaded_mainloop_lock(probe.loop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(probe.loop);
    timeval deadline;
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(options.timeout.count()) * PA_USEC_PER_MSEC);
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
        const char* server = options.server.empty() ? nullptr : options.server.c_str();
        if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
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
                    if (!probe.done) pa_operation_cancel(op);
                    pa_operation_unref(op);
                }
                ok = probe.done;
            }
        }
        if (!ok && !cancelled())
            error = std::string(kStep) + " failed (" +
                    pa_strerror(probe.expired ? PA_ERR_TIMEOUT : pa_context_errno(context)) + ")";
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    } else {
        error = std::string(kStep) + " failed (" + pa_strerror(PA_ERR_INTERNAL) + ")";
    }
    api->time_free(timer);
    pa_threaded_mainloop_unlock(probe.loop);
    if (options.cancel) options.cancel->Detach(probe.loop);
    pa_threaded_mainloop_stop(probe.loop);
    pa_threaded_mainloop_free(probe.loop);
    if (!ok) return std::nullopt;
    return probe.name.find("PipeWire") != std::string::npos ? SoundServer::PipeWire : SoundServer::PulseAudio;
}
