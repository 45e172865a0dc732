// The Linux capture backend: records what a PulseAudio sink plays from the sink's monitor source,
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
#include "capture/pulse/pulse_capture.h"
#include "capture/pulse/pulse_sources.h"
#include "capture/pulse/pulse_wait_cancel.h"
#include "capture/stereo_block_feeder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <pulse/pulseaudio.h>

namespace {

constexpr const char* kNoDefaultSink = "No audio output device found";
constexpr const char* kUnknownSink = "Selected output device is not available";
// The steps of a start, as the error texts name them.
constexpr const char* kConnectStep = "Connecting to the sound server";
constexpr const char* kServerStep = "Querying the sound server";
constexpr const char* kSinkStep = "Querying the output device";
constexpr const char* kStreamStep = "Starting capture";
// ~10 ms reads: left alone the server hands a monitor's data over in blocks of about 2 s.
constexpr pa_usec_t kFragmentUsec = 10000;

std::string StepFailed(const char* step, int paError) {
    return std::string(step) + " failed (" + pa_strerror(paError) + ")";
}

// The moment `span` from now, as the main loop's time events take it.
timeval After(std::chrono::milliseconds span) {
    timeval at;
    pa_gettimeofday(&at);
    pa_timeval_add(&at, static_cast<pa_usec_t>(span.count()) * PA_USEC_PER_MSEC);
    return at;
}

// While it lives (loop lock held): wakes the loop's waiters once `span` has passed.
class Alarm {
public:
    Alarm(pa_threaded_mainloop* loop, std::chrono::milliseconds span)
        : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
        const timeval at = After(span);
        event_ = api_->time_new(api_, &at, &Alarm::Ring, this);
    }
    ~Alarm() { api_->time_free(event_); }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    bool Rang() const { return rang_; }

private:
    // Main-loop thread.
    static void Ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* self = static_cast<Alarm*>(user);
        self->rang_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool rang_ = false;
};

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

    // Set before Begin: called (loop lock held) after every change of the connection's state.
    void (*onChange)(void* user) = nullptr;
    void* changeUser = nullptr;

    // Starts the loop thread and begins connecting, without waiting for the server. False: `error`
    // says why and nothing is left open.
    bool Begin(std::string& error) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            error = StepFailed(kConnectStep, PA_ERR_INTERNAL);
            return false;
        }
        pa_threaded_mainloop_set_name(loop_, "wavepluck-audio");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            error = StepFailed(kConnectStep, PA_ERR_INTERNAL);
            Close();
            return false;
        }
        if (options_.cancel) options_.cancel->Attach(loop_);
        bool ok = false;
        {
            LoopLock lock(loop_);
            context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Wavepluck");
            if (!context_) {
                error = StepFailed(kConnectStep, PA_ERR_INTERNAL);
            } else {
                pa_context_set_state_callback(context_, &Connection::OnState, this);
                const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
                // A failed connect may report its state change right here, on this thread.
                ok = pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
                if (!ok) error = StepFailed(kConnectStep, pa_context_errno(context_));
            }
        }
        if (!ok) Close();
        return ok;
    }

    // Begin, then waits at most the timeout for the connection. False: `error` says why and
    // nothing is left open.
    bool Open(std::string& error) {
        if (!Begin(error)) return false;
        bool ok = false;
        {
            LoopLock lock(loop_);
            ok = WaitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, kConnectStep, error);
        }
        if (!ok) Close();
        return ok;
    }

    // Disconnects and joins the loop thread; afterwards no callback of this connection runs.
    void Close() {
        if (!loop_) return;
        if (options_.cancel) options_.cancel->Detach(loop_);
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

    // Loop lock held. Ends the connection to the server but keeps the loop for Close; nothing of
    // the context reaches its owner any more (no loss is reported for it).
    void Disconnect() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }

    pa_threaded_mainloop* Loop() const { return loop_; }
    pa_context* Context() const { return context_; }

    // Loop lock held. Waits until `done()` holds; false (with "<step> failed (...)" in `error`)
    // when the connection breaks or the server does not answer within the timeout.
    template <typename Done>
    bool WaitFor(Done done, const char* step, std::string& error) {
        const Alarm timeout(loop_, options_.timeout);
        bool ok = true;
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                error = StepFailed(step, pa_context_errno(context_));
                ok = false;
                break;
            }
            if (timeout.Rang()) {
                error = StepFailed(step, PA_ERR_TIMEOUT);
                ok = false;
                break;
            }
            if (options_.cancel && options_.cancel->Cancelled()) {
                error = StepFailed(step, PA_ERR_KILLED);
                ok = false;
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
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
        if (self->onChange) self->onChange(self->changeUser);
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

SinkRecord RecordOf(const pa_sink_info& info) {
    SinkRecord sink;
    sink.name = info.name ? info.name : "";
    sink.description = info.description ? info.description : "";
    sink.monitor = info.monitor_source_name ? info.monitor_source_name : "";
    sink.index = info.index;
    sink.sampleSpec = info.sample_spec;
    sink.map = info.channel_map;
    return sink;
}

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
    reply->sinks.push_back(RecordOf(*info));
}

class PulseCapture final : public LoopbackCapture {
public:
    explicit PulseCapture(const PulseCaptureOptions& options) : options_(options), connection_(options) {
        connection_.raiseOnLoss = &needsRestart_;
        connection_.onChange = &PulseCapture::OnConnectionChange;
        connection_.changeUser = this;
    }
    ~PulseCapture() override { TearDown(); }

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override;
    bool Start(const std::string& deviceId, AudioCallback callback) override;
    void Stop() override {
        TearDown();
        running_ = false;
    }
    bool IsRunning() const override { return running_; }
    bool IsStarting() const override { return starting_; }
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
    // Where a start stands. Under the loop lock.
    enum class Step { Idle, Connect, Server, Sink, Stream, Ended };

    void TearDown();
    void SetError(std::string text) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        lastError_ = std::move(text);
    }

    // The steps of a start. Loop lock held; main-loop thread, or the UI thread inside Start.
    void Enter(Step step);
    void QuerySink(const std::string& name);
    void OpenStream(const SinkRecord& sink);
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

    const PulseCaptureOptions options_;
    Connection connection_;  // open while a capture runs or starts
    pa_stream* stream_ = nullptr;
    AudioCallback callback_;
    StereoBlockFeeder feeder_;

    // The start under way. Under the loop lock.
    Step step_ = Step::Idle;
    std::string deviceId_;
    std::vector<SinkRecord> startSinks_;  // the sink query's answer, gathered until its end
    pa_time_event* stepTimer_ = nullptr;
    pa_time_event* releaseEvent_ = nullptr;  // lets go of a failed start's stream and connection

    // What the running capture records, for judging server events. Under the loop lock.
    bool watching_ = false;
    bool streamWasReady_ = false;
    std::string sinkName_;
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    uint32_t sinkRate_ = 0;

    std::atomic<bool> running_{false};
    std::atomic<bool> starting_{false};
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
        LoopLock lock(loop);
        if (step_ == Step::Connect) Enter(Step::Connect);  // arms the step's timeout

        // A moment's wait: a healthy local server has answered by then.
        const Alarm patience(loop, options_.startWait);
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
        case Step::Server: return kServerStep;
        case Step::Sink: return kSinkStep;
        default: return kStreamStep;
    }
}

// Every step gets the whole timeout for the server's answer.
void PulseCapture::Enter(Step step) {
    step_ = step;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.Loop());
    const timeval deadline = After(options_.timeout);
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
        self->Fail(StepFailed(self->StepName(), pa_context_errno(c)));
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
        self->Fail(StepFailed(kServerStep, pa_context_errno(c)));
        return;
    }
    pa_operation_unref(op);  // a disconnect cancels it
}

void PulseCapture::OnStartServer(pa_context* c, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (self->step_ != Step::Server) return;  // the start ended already
    if (!info) {
        self->Fail(StepFailed(kServerStep, pa_context_errno(c)));
        return;
    }
    const std::string name = info->default_sink_name ? info->default_sink_name : "";
    if (name.empty()) {
        self->Fail(kNoDefaultSink);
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
        Fail(StepFailed(kSinkStep, pa_context_errno(c)));
        return;
    }
    pa_operation_unref(op);
}

void PulseCapture::OnStartSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    if (self->step_ != Step::Sink) return;
    if (eol == 0) {
        self->startSinks_.push_back(RecordOf(*info));
        return;
    }
    // The end of the answer; a failed query (no such sink) is the same as an empty one. The server
    // also resolves aliases such as "@DEFAULT_SINK@": only a sink's own name counts.
    const std::string wanted = self->deviceId_.empty() ? self->sinkName_ : self->deviceId_;
    if (self->startSinks_.empty() || self->startSinks_.front().name != wanted ||
        self->startSinks_.front().monitor.empty()) {
        self->Fail(self->deviceId_.empty() ? kNoDefaultSink : kUnknownSink);
        return;
    }
    const SinkRecord sink = self->startSinks_.front();
    self->OpenStream(sink);
}

void PulseCapture::OpenStream(const SinkRecord& sink) {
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
    Enter(Step::Stream);
    pa_context* context = connection_.Context();
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    sampleSpec.rate = sink.sampleSpec.rate;
    sampleSpec.channels = sink.sampleSpec.channels;
    feeder_.Reset(sampleSpec.channels);
    stream_ = pa_stream_new(context, "Wavepluck capture", &sampleSpec, &sink.map);
    if (!stream_) {
        Fail(StepFailed(kStreamStep, pa_context_errno(context)));
        return;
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
    if (pa_stream_connect_record(stream_, sink.monitor.c_str(), &attr, flags) < 0)
        Fail(StepFailed(kStreamStep, pa_context_errno(context)));
    // The stream's state callback takes it from here.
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
        const timeval now = After(std::chrono::milliseconds(0));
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
    self->Fail(StepFailed(self->StepName(), PA_ERR_TIMEOUT));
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
        LoopLock lock(loop);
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
            self->Fail(StepFailed(kStreamStep, pa_context_errno(self->connection_.Context())));
        }
        return;
    }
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
