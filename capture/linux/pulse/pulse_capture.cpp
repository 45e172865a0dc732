// The libpulse device source: records what a PulseAudio sink plays from the sink's monitor source,
// through libpulse's threaded main loop and asynchronous API. Works on PulseAudio and on PipeWire's
// pulse server alike. Applications are recorded by pulse_app_capture.cpp.
//
// Threads: every LoopbackCapture operation runs on the UI thread; libpulse's callbacks (stream data,
// server events, state changes, the steps of a start) run on the main-loop thread with the loop's
// lock held, so holding that lock keeps them out. Connection-state callbacks may also run on the UI
// thread inside pa_context_connect, with the lock held there too.
//
// A start is a chain of requests to the server (connect, default sink, sink, stream). Start waits
// for it only a moment (startWait); a server that is slow or never answers (a stopped process
// keeps accepting connections) leaves the chain to finish on the main-loop thread, so the UI never
// waits on the server for longer than that.
#include "capture/linux/pulse/pulse_sources.h"

#include "capture/linux/capture_status.h"
#include "capture/linux/pulse/pulse_connection.h"
#include "capture/linux/pulse/pulse_queries.h"
#include "capture/linux/stereo_block_feeder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <pulse/pulseaudio.h>

namespace {

class PulseCapture final : public CaptureStatus {
public:
    explicit PulseCapture(const LinuxCaptureOptions& options) : options_(options), connection_(options) {
        connection_.raiseOnLoss = &needsRestart_;
        connection_.onChange = &PulseCapture::OnConnectionChange;
        connection_.changeUser = this;
    }
    ~PulseCapture() override { TearDown(); }

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override;
    bool Start(const std::string& deviceId, AudioCallback callback) override;

private:
    // Where a start stands. Under the loop lock.
    enum class Step { Idle, Connect, Server, Sink, Stream, Ended };

    void TearDown() override;

    // The steps of a start. Loop lock held; main-loop thread, or the UI thread inside Start.
    void Enter(Step step);
    void QuerySink(const std::string& name);
    void OpenStream(const PulseSinkRecord& sink);
    bool NewStream();
    void Reopen();
    void DropStepTimer();
    void Succeed();
    void Fail(std::string error);
    const char* StepName() const;

    // Main-loop thread (loop lock held).
    static void OnConnectionChange(void* user);
    static void OnStartServer(pa_context* c, const pa_server_info* info, void* user);
    static void OnStartSink(pa_context* c, const pa_sink_info* info, int eol, void* user);
    static void OnStepTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* user);
    static void OnReleaseFailed(pa_mainloop_api*, pa_time_event*, const timeval*, void* user);
    static void OnRead(pa_stream* s, size_t, void* user);
    static void OnStreamState(pa_stream* s, void* user);
    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user);
    static void OnWatchedServer(pa_context*, const pa_server_info* info, void* user);
    static void OnWatchedSink(pa_context*, const pa_sink_info* info, int eol, void* user);

    const LinuxCaptureOptions options_;
    PulseConnection connection_;  // open while a capture runs or starts
    pa_stream* stream_ = nullptr;
    AudioCallback callback_;
    StereoBlockFeeder feeder_;

    // The start under way. Under the loop lock.
    Step step_ = Step::Idle;
    std::string deviceId_;
    std::vector<PulseSinkRecord> startSinks_;  // the sink query's answer, gathered until its end
    pa_time_event* stepTimer_ = nullptr;
    pa_time_event* releaseEvent_ = nullptr;  // lets go of a failed start's stream and connection

    // What the running capture records, for judging server events. Under the loop lock.
    bool watching_ = false;
    bool streamWasReady_ = false;
    PulseSinkRecord sink_;  // the sink recorded, for a stream opened again
    std::string sinkName_;
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    uint32_t sinkRate_ = 0;

    std::atomic<bool> followDefault_{true};
};


std::vector<AudioEndpointInfo> PulseCapture::EnumerateEndpoints() {
    // A connection of its own: the list must not depend on whether a capture runs or is healthy.
    std::vector<AudioEndpointInfo> endpoints;
    PulseConnection conn(options_);
    std::string error;
    if (!conn.Open(error)) return endpoints;
    PulseLoopLock lock(conn.Loop());

    PulseServerReply server;
    server.loop = conn.Loop();
    conn.Finish(pa_context_get_server_info(conn.Context(), OnPulseServerInfo, &server), server,
                kPulseServerStep, error);

    PulseSinkReply sinks;
    sinks.loop = conn.Loop();
    if (!conn.Finish(pa_context_get_sink_info_list(conn.Context(), OnPulseSinkInfo, &sinks), sinks,
                     "Listing output devices", error))
        return endpoints;
    for (const PulseSinkRecord& sink : sinks.sinks) {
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
    deviceId_ = deviceId;
    callback_ = std::move(callback);
    starting_ = true;
    // Before the loop runs: a refused connection may end the start inside Begin.
    step_ = Step::Connect;
    std::string error;
    if (!connection_.Begin(error)) {
        TearDown();
        SetError(std::move(error));
        return false;
    }

    {
        pa_threaded_mainloop* loop = connection_.Loop();
        PulseLoopLock lock(loop);
        if (step_ == Step::Connect) Enter(Step::Connect);  // arms the step's timeout

        // A moment's wait: a healthy local server has answered by then.
        const PulseAlarm patience(loop, options_.startWait);
        while (step_ != Step::Ended && !patience.Rang()) pa_threaded_mainloop_wait(loop);
        if (step_ != Step::Ended) return false;  // goes on in the background
    }

    if (running_) return true;
    // Ended in failure within the wait: nothing of it stays behind.
    TearDown();
    needsRestart_ = false;
    return false;
}

const char* PulseCapture::StepName() const {
    switch (step_) {
        case Step::Connect: return kConnectStep;
        case Step::Server: return kPulseServerStep;
        case Step::Sink: return kPulseSinkStep;
        default: return kStartStep;
    }
}

// Every step gets the whole timeout for the server's answer.
void PulseCapture::Enter(Step step) {
    step_ = step;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.Loop());
    const timeval deadline = PulseAfter(options_.answerTimeout);
    if (stepTimer_)
        api->time_restart(stepTimer_, &deadline);
    else
        stepTimer_ = api->time_new(api, &deadline, &PulseCapture::OnStepTimeout, this);
}

void PulseCapture::OnConnectionChange(void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    pa_context* c = self->connection_.Context();
    if (!c || self->step_ == Step::Idle || self->step_ == Step::Ended) return;
    const pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        self->Fail(PulseStepFailed(self->StepName(), pa_context_errno(c)));
        return;
    }
    if (state != PA_CONTEXT_READY || self->step_ != Step::Connect) return;

    // Events first: a change that lands between the queries below and the stream is still seen.
    pa_context_set_subscribe_callback(c, &PulseCapture::OnEvent, self);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);

    if (!self->deviceId_.empty()) {
        self->QuerySink(self->deviceId_);
        return;
    }
    self->Enter(Step::Server);
    pa_operation* op = pa_context_get_server_info(c, &PulseCapture::OnStartServer, self);
    if (!op) {
        self->Fail(PulseStepFailed(kPulseServerStep, pa_context_errno(c)));
        return;
    }
    pa_operation_unref(op);  // a disconnect cancels it
}

void PulseCapture::OnStartServer(pa_context* c, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (self->step_ != Step::Server) return;  // the start ended already
    if (!info) {
        self->Fail(PulseStepFailed(kPulseServerStep, pa_context_errno(c)));
        return;
    }
    const std::string name = info->default_sink_name ? info->default_sink_name : "";
    if (name.empty()) {
        self->Fail(kNoOutputDevice);
        return;
    }
    self->sinkName_ = name;
    self->watching_ = true;
    self->QuerySink(name);
}

void PulseCapture::QuerySink(const std::string& name) {
    Enter(Step::Sink);
    startSinks_.clear();
    pa_context* c = connection_.Context();
    pa_operation* op = pa_context_get_sink_info_by_name(c, name.c_str(), &PulseCapture::OnStartSink, this);
    if (!op) {
        Fail(PulseStepFailed(kPulseSinkStep, pa_context_errno(c)));
        return;
    }
    pa_operation_unref(op);
}

void PulseCapture::OnStartSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (self->step_ != Step::Sink) return;
    if (eol == 0) {
        self->startSinks_.push_back(PulseSinkRecordOf(*info));
        return;
    }
    // The end of the answer; a failed query (no such sink) is the same as an empty one. The server
    // also resolves aliases such as "@DEFAULT_SINK@": only a sink's own name counts.
    const std::string wanted = self->deviceId_.empty() ? self->sinkName_ : self->deviceId_;
    if (self->startSinks_.empty() || self->startSinks_.front().name != wanted ||
        self->startSinks_.front().monitor.empty()) {
        self->Fail(self->deviceId_.empty() ? kNoOutputDevice : kDeviceUnavailable);
        return;
    }
    const PulseSinkRecord sink = self->startSinks_.front();
    self->OpenStream(sink);
}

void PulseCapture::OpenStream(const PulseSinkRecord& sink) {
    SetDeviceName(sink.description.empty() ? sink.name : sink.description);
    sinkName_ = sink.name;
    sinkIndex_ = sink.index;
    sinkRate_ = sink.sampleSpec.rate;
    watching_ = true;
    sampleRate_ = static_cast<int>(sink.sampleSpec.rate);

    Enter(Step::Stream);
    sink_ = sink;
    if (!NewStream()) Fail(PulseStepFailed(kStartStep, pa_context_errno(connection_.Context())));
    // The stream's state callback takes it from here.
}

// The sink's own rate, channels and map: the server neither resamples nor remixes for us.
bool PulseCapture::NewStream() {
    pa_context* context = connection_.Context();
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    sampleSpec.rate = sink_.sampleSpec.rate;
    sampleSpec.channels = sink_.sampleSpec.channels;
    feeder_.Reset(sampleSpec.channels);
    stream_ = pa_stream_new(context, "Wavepluck capture", &sampleSpec, &sink_.map);
    if (!stream_) return false;
    streamWasReady_ = false;
    pa_stream_set_state_callback(stream_, &PulseCapture::OnStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
    return PulseConnectRecord(stream_, sink_.monitor.c_str(), sampleSpec) >= 0;
}

// Another program ended the running capture's record stream (a mixer applet, pactl
// kill-source-output): a new one on the same monitor at once, so the history does not fall
// silent. When the new one cannot be had (the sink went away meanwhile), the owner is asked for
// a restart and told why.
void PulseCapture::Reopen() {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_unref(stream_);  // libpulse holds its own reference through the state callback
    stream_ = nullptr;
    if (!NewStream()) RequestRestart(PulseStepFailed(kStartStep, pa_context_errno(connection_.Context())));
}

void PulseCapture::DropStepTimer() {
    if (!stepTimer_) return;
    pa_threaded_mainloop_get_api(connection_.Loop())->time_free(stepTimer_);
    stepTimer_ = nullptr;
}

void PulseCapture::Succeed() {
    step_ = Step::Ended;
    pa_threaded_mainloop* loop = connection_.Loop();
    DropStepTimer();
    SetError("");
    running_ = true;
    starting_ = false;  // last: whoever sees the start ended sees it running
    pa_threaded_mainloop_signal(loop, 0);
}

// The start ends without a capture. Nothing reaches this object from it any more; its stream and
// connection are let go of right after this callback (libpulse may still be inside them here),
// and the loop thread by the next Start or Stop (the main-loop thread cannot join itself).
void PulseCapture::Fail(std::string error) {
    if (step_ == Step::Idle || step_ == Step::Ended) return;
    step_ = Step::Ended;
    watching_ = false;
    pa_threaded_mainloop* loop = connection_.Loop();
    DropStepTimer();
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
    }
    if (pa_context* c = connection_.Context()) pa_context_set_subscribe_callback(c, nullptr, nullptr);
    if (!releaseEvent_) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        const timeval now = PulseAfter(std::chrono::milliseconds(0));
        releaseEvent_ = api->time_new(api, &now, &PulseCapture::OnReleaseFailed, this);
    }
    callback_ = nullptr;
    // The attempt left nothing behind that could go stale; a request it raised dies with it, so
    // the owner keeps to its slower retry pace.
    needsRestart_ = false;
    SetError(std::move(error));
    running_ = false;
    starting_ = false;
    pa_threaded_mainloop_signal(loop, 0);
}

void PulseCapture::OnStepTimeout(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (event == self->stepTimer_) {
        api->time_free(event);
        self->stepTimer_ = nullptr;
    }
    self->Fail(PulseStepFailed(self->StepName(), PA_ERR_TIMEOUT));
}

void PulseCapture::OnReleaseFailed(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    api->time_free(event);
    self->releaseEvent_ = nullptr;
    if (self->stream_) {
        pa_stream_disconnect(self->stream_);
        pa_stream_unref(self->stream_);
        self->stream_ = nullptr;
    }
    self->connection_.Disconnect();
}

// UI thread. Stream, then connection, then the callback: once the loop thread is joined nothing
// can call the callback any more. A start under way is given up.
void PulseCapture::TearDown() {
    if (pa_threaded_mainloop* loop = connection_.Loop()) {
        PulseLoopLock lock(loop);
        watching_ = false;
        step_ = Step::Idle;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        for (pa_time_event** event : {&stepTimer_, &releaseEvent_}) {
            if (*event) api->time_free(*event);
            *event = nullptr;
        }
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.Close();
    // Events of a loop that Begin already closed went with it.
    stepTimer_ = nullptr;
    releaseEvent_ = nullptr;
    callback_ = nullptr;
    step_ = Step::Idle;
    starting_ = false;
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
    if (self->step_ == Step::Stream) {
        if (state == PA_STREAM_READY) {
            self->streamWasReady_ = true;
            self->Succeed();
        } else if (!PA_STREAM_IS_GOOD(state)) {
            self->Fail(PulseStepFailed(kStartStep, pa_context_errno(self->connection_.Context())));
        }
        return;
    }
    if (state == PA_STREAM_READY) self->streamWasReady_ = true;
    // Killed from outside, or (with DONT_MOVE) its sink removed: both read "Entity killed". A new
    // stream tells them apart; one that fails before it ran leaves the capture stale.
    if (!PA_STREAM_IS_GOOD(state) && state != PA_STREAM_UNCONNECTED && self->watching_) {
        const bool connected = pa_context_get_state(self->connection_.Context()) == PA_CONTEXT_READY;
        if (!connected)
            self->needsRestart_ = true;  // the server went away; the connection says so
        else if (self->streamWasReady_)
            self->Reopen();
        else
            self->RequestRestart(PulseStepFailed(kStartStep, pa_context_errno(self->connection_.Context())));
    }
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

std::unique_ptr<LoopbackCapture> CreatePulseDeviceCapture(const LinuxCaptureOptions& options) {
    return std::make_unique<PulseCapture>(options);
}
