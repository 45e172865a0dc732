// The libpulse audition (see pulse_audition.h). Start and Stop only take the loop's lock for a
// moment and hand the work to the loop's thread: connecting, making the stream and feeding it all
// happen there, so a frozen server holds up nothing but the sound; a start it never answers fails
// after a while and the next one connects anew. The context is kept between auditions (a second
// start skips the connecting).
#include "playback/linux/pulse/pulse_audition.h"

#include <atomic>
#include <algorithm>
#include <mutex>
#include <string>

#include <pulse/pulseaudio.h>

#include "playback/audition_feed.h"

namespace {

// How much the server holds ahead of the speaker: short, so a stop is quick and the playhead
// near the sound; the feed keeps far more ready than this.
constexpr pa_usec_t kBufferUsec = 40 * 1000;
// How often the loop tops the stream up and reads its clock for the playhead.
constexpr pa_usec_t kTickUsec = 5 * 1000;
// A drained stream whose drain the server has not confirmed a second after its clock passed the
// end is over all the same.
constexpr int kTicksPastEnd = 200;
// A start the server has not answered by then has failed.
constexpr pa_usec_t kStartTimeoutUsec = 3 * 1000 * 1000;
constexpr int64_t kFrameBytes = 2 * static_cast<int64_t>(sizeof(float));

timeval After(pa_usec_t usec) {
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, usec);
    return tv;
}

class PulseAudition final : public Audition {
public:
    PulseAudition() = default;
    ~PulseAudition() override;
    PulseAudition(const PulseAudition&) = delete;
    PulseAudition& operator=(const PulseAudition&) = delete;

    void Start(std::shared_ptr<AuditionSource> source, bool loop) override;
    void Stop() override;
    void SetLoop(bool loop) override { feed_.SetLoop(loop); }
    AuditionState State() const override { return state_.load(std::memory_order_acquire); }
    int64_t FramesHeard() const override { return heard_.load(std::memory_order_relaxed); }
    std::string Failure() const override {
        std::lock_guard<std::mutex> lock(textMutex_);
        return failure_;
    }

private:
    // The loop's thread, its lock held (as every member below is used).
    static void OnBegin(pa_mainloop_api*, void* user);
    static void OnContext(pa_context* c, void* user);
    static void OnStream(pa_stream* s, void* user);
    static void OnWrite(pa_stream*, size_t, void* user);
    static void OnDrained(pa_stream* s, int, void* user);
    static void OnTick(pa_mainloop_api*, pa_time_event* e, const timeval*, void* user);
    static void OnTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* user);
    void OpenStream();
    void TopUp();
    // The stream's clock, held to what was written (the clock runs on through an underrun).
    void ReadClock();
    void Fail(const std::string& why);
    void CloseStream();
    void DropContext();
    void EndTimeout();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* tick_ = nullptr;
    pa_time_event* timeout_ = nullptr;
    bool pending_ = false;   // a start waits for the context to be ready
    bool draining_ = false;  // everything is written; the server plays out the rest
    uint64_t generation_ = 0;
    int64_t written_ = 0;    // frames written to the stream
    int ticksPastEnd_ = 0;   // ticks since the clock passed the end of a drained stream
    int32_t rate_ = 0;

    AuditionFeed feed_;
    std::atomic<AuditionState> state_{AuditionState::Idle};
    std::atomic<int64_t> heard_{0};
    mutable std::mutex textMutex_;
    std::string failure_;
};

PulseAudition::~PulseAudition() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    DropContext();
    EndTimeout();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseAudition::Start(std::shared_ptr<AuditionSource> source, bool loop) {
    if (!source) {
        std::lock_guard<std::mutex> lock(textMutex_);
        failure_ = "Playing failed (nothing to play)";
        state_.store(AuditionState::Failed, std::memory_order_release);
        return;
    }
    if (!loop_) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
            if (loop_) pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            std::lock_guard<std::mutex> lock(textMutex_);
            failure_ = "Starting the sound server's client failed";
            state_.store(AuditionState::Failed, std::memory_order_release);
            return;
        }
        api_ = pa_threaded_mainloop_get_api(loop_);
    }
    pa_threaded_mainloop_lock(loop_);
    CloseStream();
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        failure_.clear();
    }
    rate_ = source->Rate();
    generation_ = feed_.Begin(std::move(source), loop);
    written_ = 0;
    heard_.store(0, std::memory_order_relaxed);
    state_.store(AuditionState::Starting, std::memory_order_release);
    pending_ = true;
    EndTimeout();
    const timeval limit = After(kStartTimeoutUsec);
    timeout_ = api_->time_new(api_, &limit, &PulseAudition::OnTimeout, this);
    pa_mainloop_api_once(api_, &PulseAudition::OnBegin, this);
    pa_threaded_mainloop_unlock(loop_);
}

void PulseAudition::Stop() {
    if (!loop_) {
        state_.store(AuditionState::Idle, std::memory_order_release);
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    CloseStream();
    EndTimeout();
    pending_ = false;
    feed_.Halt();
    heard_.store(0, std::memory_order_relaxed);
    state_.store(AuditionState::Idle, std::memory_order_release);
    pa_threaded_mainloop_unlock(loop_);
}

void PulseAudition::OnBegin(pa_mainloop_api*, void* user) {
    auto* self = static_cast<PulseAudition*>(user);
    if (!self->pending_) return;
    if (self->context_ && pa_context_get_state(self->context_) == PA_CONTEXT_READY) {
        self->OpenStream();
        return;
    }
    if (self->context_) return;  // still connecting: OnContext goes on
    self->context_ = pa_context_new(self->api_, "Wavepluck");
    if (!self->context_) {
        self->Fail("Connecting to the sound server failed");
        return;
    }
    pa_context_set_state_callback(self->context_, &PulseAudition::OnContext, self);
    if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const std::string why = std::string("Connecting to the sound server failed (") +
                                pa_strerror(pa_context_errno(self->context_)) + ")";
        self->DropContext();
        self->Fail(why);
    }
}

void PulseAudition::OnContext(pa_context* c, void* user) {
    auto* self = static_cast<PulseAudition*>(user);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        if (self->pending_) self->OpenStream();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const std::string why =
            std::string("Connecting to the sound server failed (") + pa_strerror(pa_context_errno(c)) + ")";
        const bool inUse = self->pending_ || self->stream_;
        self->DropContext();
        if (inUse) self->Fail(why);
        break;
    }
    default:
        break;
    }
}

void PulseAudition::OpenStream() {
    pending_ = false;
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = static_cast<uint32_t>(rate_);
    sampleFormat.channels = 2;
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    if (!pa_sample_spec_valid(&sampleFormat)) {
        Fail("Playing failed (the history's rate is not one the server takes)");
        return;
    }
    stream_ = pa_stream_new(context_, kAuditionStreamName, &sampleFormat, &map);
    if (!stream_) {
        Fail(std::string("Playing failed (") + pa_strerror(pa_context_errno(context_)) + ")");
        return;
    }
    pa_stream_set_state_callback(stream_, &PulseAudition::OnStream, this);
    pa_stream_set_write_callback(stream_, &PulseAudition::OnWrite, this);
    // A short buffer that starts playing once a quarter of it is there: the first sound comes
    // with the first block the feed has ready.
    const auto buffer = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &sampleFormat));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = buffer;
    attr.prebuf = buffer / 4;
    attr.minreq = buffer / 4;
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        Fail(std::string("Playing failed (") + pa_strerror(pa_context_errno(context_)) + ")");
}

void PulseAudition::OnStream(pa_stream* s, void* user) {
    auto* self = static_cast<PulseAudition*>(user);
    if (s != self->stream_) return;
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
        self->EndTimeout();
        self->state_.store(AuditionState::Playing, std::memory_order_release);
        const timeval next = After(kTickUsec);
        if (!self->tick_) self->tick_ = self->api_->time_new(self->api_, &next, &PulseAudition::OnTick, self);
        self->TopUp();
        break;
    }
    case PA_STREAM_FAILED:
        self->Fail(std::string("Playing failed (") + pa_strerror(pa_context_errno(self->context_)) + ")");
        break;
    default:
        break;
    }
}

void PulseAudition::OnWrite(pa_stream*, size_t, void* user) { static_cast<PulseAudition*>(user)->TopUp(); }

void PulseAudition::TopUp() {
    if (!stream_ || draining_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    int64_t wanted = static_cast<int64_t>(pa_stream_writable_size(stream_)) / kFrameBytes;
    while (wanted > 0) {
        void* data = nullptr;
        size_t bytes = static_cast<size_t>(wanted * kFrameBytes);
        if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || !data) return;
        const int64_t asked = static_cast<int64_t>(bytes) / kFrameBytes;
        const int64_t got = feed_.Pull(generation_, static_cast<float*>(data), asked);
        if (got <= 0) {
            pa_stream_cancel_write(stream_);
            break;
        }
        pa_stream_write(stream_, data, static_cast<size_t>(got * kFrameBytes), nullptr, 0, PA_SEEK_RELATIVE);
        written_ += got;
        wanted -= got;
        if (got < asked) break;
    }
    // Everything is written: the server says when it has played it.
    if (feed_.Drained(generation_)) {
        draining_ = true;
        if (pa_operation* op = pa_stream_drain(stream_, &PulseAudition::OnDrained, this)) pa_operation_unref(op);
    }
}

void PulseAudition::OnDrained(pa_stream* s, int, void* user) {
    auto* self = static_cast<PulseAudition*>(user);
    if (s != self->stream_) return;
    self->heard_.store(self->written_, std::memory_order_relaxed);
    self->CloseStream();
    self->state_.store(AuditionState::Idle, std::memory_order_release);
}

void PulseAudition::ReadClock() {
    pa_usec_t t = 0;
    if (pa_stream_get_time(stream_, &t) != 0) return;
    const auto frames = static_cast<int64_t>(t * static_cast<uint64_t>(rate_) / 1000000u);
    heard_.store(std::min(frames, written_), std::memory_order_relaxed);
}

void PulseAudition::OnTick(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* user) {
    auto* self = static_cast<PulseAudition*>(user);
    if (!self->stream_) return;
    self->ReadClock();
    self->TopUp();
    // A drain the server never answers (it froze at the end) ends a while after the clock did.
    if (self->draining_ && self->heard_.load(std::memory_order_relaxed) >= self->written_ &&
        ++self->ticksPastEnd_ > kTicksPastEnd) {
        self->CloseStream();  // frees this event
        self->state_.store(AuditionState::Idle, std::memory_order_release);
        return;
    }
    const timeval next = After(kTickUsec);
    api->time_restart(e, &next);
}

void PulseAudition::OnTimeout(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* user) {
    auto* self = static_cast<PulseAudition*>(user);
    api->time_free(e);
    self->timeout_ = nullptr;
    if (self->state_.load() != AuditionState::Starting) return;
    // Most likely a server that takes connections and never answers: the next start connects anew.
    self->DropContext();
    self->Fail("Playing failed (the sound server does not answer)");
}

void PulseAudition::Fail(const std::string& why) {
    CloseStream();
    EndTimeout();
    pending_ = false;
    feed_.Halt();
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        failure_ = why;
    }
    state_.store(AuditionState::Failed, std::memory_order_release);
}

void PulseAudition::CloseStream() {
    if (tick_) {
        api_->time_free(tick_);
        tick_ = nullptr;
    }
    draining_ = false;
    ticksPastEnd_ = 0;
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseAudition::DropContext() {
    CloseStream();
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseAudition::EndTimeout() {
    if (!timeout_) return;
    api_->time_free(timeout_);
    timeout_ = nullptr;
}

}  // namespace

std::unique_ptr<Audition> CreatePulseAudition() { return std::make_unique<PulseAudition>(); }

std::unique_ptr<Audition> CreateAudition() { return CreatePulseAudition(); }
