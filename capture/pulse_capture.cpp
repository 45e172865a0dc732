// The Linux capture backend: records what a PulseAudio sink plays from the sink's monitor source,
// through libpulse's threaded main loop and asynchronous API. Works on PulseAudio and on PipeWire's
// pulse server alike. Applications are recorded by pulse_app_capture.cpp.
//
// Threads: every LoopbackCapture operation runs on the UI thread; libpulse's callbacks (stream data,
// server events, state changes) run on the main-loop thread with the loop's lock held, so holding
// that lock keeps them out. Connection-state callbacks may also run on the UI thread inside
// pa_context_connect; they only set atomics and wake waiters.
#include "capture/pulse_capture.h"
#include "capture/pulse_sources.h"
#include "capture/stereo_block_feeder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <pulse/pulseaudio.h>

namespace {

constexpr const char* kNoDefaultSink = "No audio output device found";
constexpr const char* kUnknownSink = "Selected output device is not available";
// ~10 ms reads: left alone the server hands a monitor's data over in blocks of about 2 s.
constexpr pa_usec_t kFragmentUsec = 10000;

std::string StepFailed(const char* step, int paError) {
    return std::string(step) + " failed (" + pa_strerror(paError) + ")";
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// One client connection: a main-loop thread and a context on it. Open and Close on the UI thread.
class Connection {
public:
    explicit Connection(const PulseCaptureOptions& options) : options_(options) {}
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set before Open: raised when a connection that was ready is lost (server gone).
    std::atomic<bool>* raiseOnLoss = nullptr;

    // Starts the loop thread and connects, waiting at most the timeout. False: `error` says why
    // and nothing is left open.
    bool Open(std::string& error) {
        constexpr const char* kStep = "Connecting to the sound server";
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            error = StepFailed(kStep, PA_ERR_INTERNAL);
            return false;
        }
        pa_threaded_mainloop_set_name(loop_, "wavepluck-audio");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            error = StepFailed(kStep, PA_ERR_INTERNAL);
            Close();
            return false;
        }
        bool ok = false;
        {
            LoopLock lock(loop_);
            context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Wavepluck");
            if (!context_) {
                error = StepFailed(kStep, PA_ERR_INTERNAL);
            } else {
                pa_context_set_state_callback(context_, &Connection::OnState, this);
                const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
                // A failed connect may report its state change right here, on this thread.
                if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                    error = StepFailed(kStep, pa_context_errno(context_));
                } else {
                    ok = WaitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                                 kStep, error);
                }
            }
        }
        if (!ok) Close();
        return ok;
    }

    // Disconnects and joins the loop thread; afterwards no callback of this connection runs.
    void Close() {
        if (!loop_) return;
        {
            LoopLock lock(loop_);
            if (context_) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_set_subscribe_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        wasReady_ = false;
    }

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }

    // Loop lock held. Waits until `done()` holds; false (with "<step> failed (...)" in `error`)
    // when the connection breaks or the server does not answer within the timeout.
    template <typename Done>
    bool WaitFor(Done done, const char* step, std::string& error) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{loop_};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval deadline;
        pa_gettimeofday(&deadline);
        pa_timeval_add(&deadline, static_cast<pa_usec_t>(options_.timeout.count()) * PA_USEC_PER_MSEC);
        pa_time_event* event = api->time_new(
            api, &deadline,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
                auto* t = static_cast<Timer*>(user);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        bool ok = true;
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                error = StepFailed(step, pa_context_errno(context_));
                ok = false;
                break;
            }
            if (timer.expired) {
                error = StepFailed(step, PA_ERR_TIMEOUT);
                ok = false;
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        api->time_free(event);
        return ok;
    }

    // Loop lock held. Waits for `op` (issued with a reply whose `done` its callback sets) and
    // makes sure its callback can no longer run afterwards.
    template <typename Reply>
    bool Finish(pa_operation* op, Reply& reply, const char* step, std::string& error) {
        if (!op) {
            error = StepFailed(step, pa_context_errno(context_));
            return false;
        }
        const bool ok = WaitFor([&] { return reply.done; }, step, error);
        if (!reply.done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    // Main-loop thread, or the UI thread inside pa_context_connect.
    static void OnState(pa_context* c, void* user) {
        auto* self = static_cast<Connection*>(user);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) self->wasReady_ = true;
        if (!PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_UNCONNECTED && self->wasReady_ &&
            self->raiseOnLoss)
            *self->raiseOnLoss = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    PulseCaptureOptions options_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;  // under the loop lock (or before the loop runs)
};

struct ServerReply {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool ok = false;
    std::string defaultSink;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* reply = static_cast<ServerReply*>(user);
    if (info) {
        reply->ok = true;
        reply->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    }
    reply->done = true;
    pa_threaded_mainloop_signal(reply->loop, 0);
}

struct SinkRecord {
    std::string name;
    std::string description;
    std::string monitor;
    uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
};

struct SinkReply {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    int error = 0;  // libpulse error code when the query failed (PA_ERR_NOENTITY: no such sink)
    std::vector<SinkRecord> sinks;
};

// Main-loop thread: one call per sink, then one with eol set.
void OnSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* user) {
    auto* reply = static_cast<SinkReply*>(user);
    if (eol != 0) {
        if (eol < 0) reply->error = pa_context_errno(c);
        reply->done = true;
        pa_threaded_mainloop_signal(reply->loop, 0);
        return;
    }
    SinkRecord sink;
    sink.name = info->name ? info->name : "";
    sink.description = info->description ? info->description : "";
    sink.monitor = info->monitor_source_name ? info->monitor_source_name : "";
    sink.index = info->index;
    sink.sampleSpec = info->sample_spec;
    sink.map = info->channel_map;
    reply->sinks.push_back(std::move(sink));
}

class PulseCapture final : public LoopbackCapture {
public:
    explicit PulseCapture(const PulseCaptureOptions& options) : options_(options), connection_(options) {
        connection_.raiseOnLoss = &needsRestart_;
    }
    ~PulseCapture() override { TearDown(); }

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override;
    bool Start(const std::string& deviceId, AudioCallback callback) override;
    void Stop() override {
        TearDown();
        running_ = false;
    }
    bool IsRunning() const override { return running_; }
    int SampleRate() const override { return sampleRate_; }
    std::string DeviceName() const override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return deviceName_;
    }
    std::string LastError() const override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return lastError_;
    }
    bool NeedsRestart() const override { return needsRestart_; }

private:
    bool StartStream(const std::string& deviceId, AudioCallback callback, std::string& error);
    void TearDown();
    void SetError(std::string text) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        lastError_ = std::move(text);
    }

    // Main-loop thread (loop lock held).
    static void OnRead(pa_stream* s, size_t, void* user);
    static void OnStreamState(pa_stream* s, void* user);
    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user);
    static void OnWatchedServer(pa_context*, const pa_server_info* info, void* user);
    static void OnWatchedSink(pa_context*, const pa_sink_info* info, int eol, void* user);

    const PulseCaptureOptions options_;
    Connection connection_;  // open while a capture runs
    pa_stream* stream_ = nullptr;
    AudioCallback callback_;
    StereoBlockFeeder feeder_;

    // What the running capture records, for judging server events. Under the loop lock.
    bool watching_ = false;
    bool streamWasReady_ = false;
    std::string sinkName_;
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    uint32_t sinkRate_ = 0;

    std::atomic<bool> running_{false};
    std::atomic<bool> needsRestart_{false};
    std::atomic<bool> followDefault_{true};
    std::atomic<int> sampleRate_{48000};

    mutable std::mutex stateMutex_;
    std::string deviceName_;
    std::string lastError_;
};


std::vector<AudioEndpointInfo> PulseCapture::EnumerateEndpoints() {
    // A connection of its own: the list must not depend on whether a capture runs or is healthy.
    std::vector<AudioEndpointInfo> endpoints;
    Connection conn(options_);
    std::string error;
    if (!conn.Open(error)) return endpoints;
    LoopLock lock(conn.Loop());

    ServerReply server;
    server.loop = conn.Loop();
    conn.Finish(pa_context_get_server_info(conn.Context(), OnServerInfo, &server), server,
                "Querying the sound server", error);

    SinkReply sinks;
    sinks.loop = conn.Loop();
    if (!conn.Finish(pa_context_get_sink_info_list(conn.Context(), OnSinkInfo, &sinks), sinks,
                     "Listing output devices", error))
        return endpoints;
    for (const SinkRecord& sink : sinks.sinks) {
        if (sink.name.empty()) continue;
        AudioEndpointInfo info;
        info.id = sink.name;
        info.name = sink.description.empty() ? sink.name : sink.description;
        info.isDefault = server.ok && sink.name == server.defaultSink;
        endpoints.push_back(std::move(info));
    }
    return endpoints;
}

bool PulseCapture::Start(const std::string& deviceId, AudioCallback callback) {
    TearDown();
    running_ = false;
    needsRestart_ = false;
    followDefault_ = deviceId.empty();
    std::string error;
    if (!StartStream(deviceId, std::move(callback), error)) {
        TearDown();
        // The attempt left nothing behind that could go stale; a request it raised dies with it,
        // so the owner keeps to its slower retry pace.
        needsRestart_ = false;
        SetError(std::move(error));
        return false;
    }
    running_ = true;
    SetError("");
    return true;
}

bool PulseCapture::StartStream(const std::string& deviceId, AudioCallback callback, std::string& error) {
    if (!connection_.Open(error)) return false;
    pa_context* context = connection_.Context();
    pa_threaded_mainloop* loop = connection_.Loop();
    LoopLock lock(loop);

    // Events first: a change that lands between the queries below and the stream is still seen.
    pa_context_set_subscribe_callback(context, &PulseCapture::OnEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);

    std::string name = deviceId;
    if (deviceId.empty()) {
        constexpr const char* kStep = "Querying the sound server";
        ServerReply server;
        server.loop = loop;
        if (!connection_.Finish(pa_context_get_server_info(context, OnServerInfo, &server), server, kStep, error))
            return false;
        if (!server.ok) {
            error = StepFailed(kStep, pa_context_errno(context));
            return false;
        }
        if (server.defaultSink.empty()) {
            error = kNoDefaultSink;
            return false;
        }
        name = server.defaultSink;
        sinkName_ = name;
        watching_ = true;
    }

    SinkReply reply;
    reply.loop = loop;
    if (!connection_.Finish(pa_context_get_sink_info_by_name(context, name.c_str(), OnSinkInfo, &reply), reply,
                            "Querying the output device", error))
        return false;
    // The server also resolves aliases such as "@DEFAULT_SINK@"; only a sink's own name counts.
    if (reply.sinks.empty() || reply.sinks.front().name != name || reply.sinks.front().monitor.empty()) {
        error = deviceId.empty() ? kNoDefaultSink : kUnknownSink;
        return false;
    }
    const SinkRecord& sink = reply.sinks.front();
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        deviceName_ = sink.description.empty() ? sink.name : sink.description;
    }
    sinkName_ = sink.name;
    sinkIndex_ = sink.index;
    sinkRate_ = sink.sampleSpec.rate;
    watching_ = true;
    sampleRate_ = static_cast<int>(sink.sampleSpec.rate);

    // The sink's own rate, channels and map: the server neither resamples nor remixes for us.
    constexpr const char* kStep = "Starting capture";
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    sampleSpec.rate = sink.sampleSpec.rate;
    sampleSpec.channels = sink.sampleSpec.channels;
    feeder_.Reset(sampleSpec.channels);
    callback_ = std::move(callback);
    stream_ = pa_stream_new(context, "Wavepluck capture", &sampleSpec, &sink.map);
    if (!stream_) {
        error = StepFailed(kStep, pa_context_errno(context));
        return false;
    }
    streamWasReady_ = false;
    pa_stream_set_state_callback(stream_, &PulseCapture::OnStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sampleSpec));
    // Without DONT_MOVE a removed sink would silently move the stream to another device.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sink.monitor.c_str(), &attr, flags) < 0) {
        error = StepFailed(kStep, pa_context_errno(context));
        return false;
    }
    const auto settled = [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!connection_.WaitFor(settled, kStep, error)) return false;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        error = StepFailed(kStep, pa_context_errno(context));
        return false;
    }
    return true;
}

// UI thread. Stream, then connection, then the callback: once the loop thread is joined nothing
// can call the callback any more.
void PulseCapture::TearDown() {
    if (pa_threaded_mainloop* loop = connection_.Loop()) {
        LoopLock lock(loop);
        watching_ = false;
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.Close();
    callback_ = nullptr;
}

void PulseCapture::OnRead(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        // A null `data` with bytes is a hole: the feeder turns it into silence.
        self->feeder_.Feed(data, bytes, self->callback_);
        pa_stream_drop(s);
    }
    self->feeder_.Flush(self->callback_);
}

void PulseCapture::OnStreamState(pa_stream* s, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) self->streamWasReady_ = true;
    // With DONT_MOVE a removed sink fails the stream ("Entity killed").
    if (!PA_STREAM_IS_GOOD(state) && state != PA_STREAM_UNCONNECTED && self->streamWasReady_)
        self->needsRestart_ = true;
    pa_threaded_mainloop_signal(self->connection_.Loop(), 0);
}

void PulseCapture::OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (!self->watching_) return;
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* op = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE && self->followDefault_) {
        op = pa_context_get_server_info(c, &PulseCapture::OnWatchedServer, self);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == self->sinkIndex_) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
            self->needsRestart_ = true;
        else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE)
            op = pa_context_get_sink_info_by_index(c, index, &PulseCapture::OnWatchedSink, self);
    }
    // The replies need no waiting; TearDown's disconnect cancels any still outstanding.
    if (op) pa_operation_unref(op);
}

void PulseCapture::OnWatchedServer(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (!info || !self->watching_ || !self->followDefault_) return;
    const char* now = info->default_sink_name ? info->default_sink_name : "";
    if (self->sinkName_ != now) self->needsRestart_ = true;
}

void PulseCapture::OnWatchedSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (eol != 0 || !info || !self->watching_ || info->index != self->sinkIndex_) return;
    if (info->sample_spec.rate != self->sinkRate_) self->needsRestart_ = true;
}

}  // namespace

std::unique_ptr<LoopbackCapture> CreatePulseDeviceCapture(const PulseCaptureOptions& options) {
    return std::make_unique<PulseCapture>(options);
}
