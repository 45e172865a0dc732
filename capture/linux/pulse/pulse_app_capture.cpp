// The libpulse application source: records every playback stream (sink input) of one
// application, each through a record stream on the monitor of the sink it plays on, limited to that
// one stream (pa_stream_set_monitor_stream), and mixes them at the pace of the default sink's
// monitor. Streams that appear, vanish or move to another sink are followed while the capture runs;
// an application that plays nothing is recorded as silence. Works on PulseAudio and on PipeWire's
// pulse server (which links such a stream straight to the application's node).
//
// Threads: every LoopbackCapture operation runs on the UI thread; libpulse's callbacks (stream data,
// the clock's data, server events and query replies) run on the main-loop thread with the loop's
// lock held, so holding that lock keeps them out. The mixer, the stream table and the clock are only
// touched under that lock.
#include "capture/app_source.h"
#include "capture/linux/capture_status.h"
#include "capture/linux/menu_names.h"
#include "capture/linux/pulse/pulse_connection.h"
#include "capture/linux/pulse/pulse_queries.h"
#include "capture/linux/pulse/pulse_sources.h"
#include "capture/linux/stereo_block_feeder.h"
#include "capture/stream_mixer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <pulse/pulseaudio.h>

namespace {

// A stream is heard once it has 20 ms queued (the jitter between its deliveries and the clock's is
// about one 10 ms fragment on PulseAudio); one whose deliveries come later than that (PipeWire's
// ~21 ms quanta, a busy machine) waits longer after it ran dry. A queue holds up to 2 s: on a
// loaded machine the clock's own deliveries stall for hundreds of milliseconds while the streams'
// go on, and a queue cut back then loses what the application played (measured: 160 ms queues
// were cut several times a second under two busy loops). Only a stream whose sink really runs
// ahead of the clock's fills it.
constexpr int kPrimeMs = 20;
constexpr int kMaxQueueMs = 2000;
constexpr std::size_t kChunkFrames = 16384;

std::string Property(const pa_proplist* props, const char* key) {
    const char* value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? value : "";
}

// The application a playback stream belongs to; empty for the server's own streams (loopbacks,
// which name no application) and for this process's own streams.
StreamOwner OwnerOf(const pa_sink_input_info& info) {
    if (Property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) == std::to_string(getpid())) return {};
    return StreamOwnerOf(ProgramProperties{Property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                           Property(info.proplist, PA_PROP_APPLICATION_NAME)},
                         {}, &MenuName);
}

struct AppListReply {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    std::vector<AudioEndpointInfo> apps;
};

void OnListedInput(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* reply = static_cast<AppListReply*>(user);
    if (eol != 0) {
        reply->done = true;
        pa_threaded_mainloop_signal(reply->loop, 0);
        return;
    }
    ListApplication(reply->apps, OwnerOf(*info));
}

// Every record stream of an application source: stereo float at the history's rate (the server
// converts from whatever the stream plays).
pa_sample_spec StereoFloat(uint32_t rate) {
    pa_sample_spec sampleSpec{};
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    sampleSpec.rate = rate;
    sampleSpec.channels = 2;
    return sampleSpec;
}

// Whether every channel of `wanted` is one of `have`'s: then the server can hand those channels
// over as they are, by position, without mixing any other one in.
bool HasEveryPosition(const pa_channel_map& have, const pa_channel_map& wanted) {
    for (unsigned w = 0; w < wanted.channels; ++w) {
        bool found = false;
        for (unsigned h = 0; h < have.channels && !found; ++h) found = have.map[h] == wanted.map[w];
        if (!found) return false;
    }
    return true;
}

class PulseAppCapture final : public CaptureStatus {
public:
    explicit PulseAppCapture(const LinuxCaptureOptions& options) : options_(options), client_(options) {
        client_.raiseOnLoss = &needsRestart_;
        mixed_.resize(2 * kChunkFrames);
    }
    ~PulseAppCapture() override { TearDown(); }

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override;
    bool Start(const std::string& deviceId, AudioCallback callback) override;

private:
    // One recorded playback stream.
    struct Tap {
        PulseAppCapture* owner = nullptr;
        uint32_t input = PA_INVALID_INDEX;
        uint32_t sink = PA_INVALID_INDEX;
        pa_stream* stream = nullptr;
        bool ran = false;       // was ready: its end is another program's doing, or a move
        bool reopened = false;  // opened again after such an end, on the same sink
        bool corked = false;    // its stream is paused: nothing is due from the tap
        bool delivered = false;  // data arrived since the last look (LookAtTaps)
        int silentLooks = 0;     // looks in a row that found nothing delivered
        StereoBlockFeeder feeder;  // the stream's own channels -> its first two
        AudioCallback push;        // the feeder's blocks into the mixer
    };
    // A sink the application plays on: where its streams are recorded, and its channels.
    struct SinkTaps {
        uint32_t monitor = PA_INVALID_INDEX;
        pa_channel_map map{};
    };

    void RunStart(const std::string& deviceId, AudioCallback callback);
    bool StartClock(const std::string& deviceId, AudioCallback callback, std::string& error);
    void ReleaseStreams();
    void TearDown() override;

    // Main-loop thread (loop lock held).
    void Follow(const pa_sink_input_info& info);
    void OpenTap(const pa_sink_input_info& info, const SinkTaps& sink);
    bool OpenClock();
    void CloseTap(uint32_t input);
    void LookAtTaps();
    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user);
    static void OnInput(pa_context*, const pa_sink_input_info* info, int eol, void* user);
    static void OnSinkOfInput(pa_context*, const pa_sink_info* info, int eol, void* user);
    static void OnTapRead(pa_stream* s, size_t, void* user);
    static void OnTapState(pa_stream* s, void* user);
    static void OnClockRead(pa_stream* s, size_t, void* user);
    static void OnClockState(pa_stream* s, void* user);

    const LinuxCaptureOptions options_;
    PulseConnection client_;  // open while a capture runs or starts
    std::thread starter_;  // the start under way, until the next TearDown joins it

    // Under the loop lock.
    bool watching_ = false;
    std::string target_;  // the application id being recorded
    bool named_ = false;  // the device name taken from one of its streams
    pa_stream* clock_ = nullptr;
    bool clockWasReady_ = false;
    std::size_t sinceLook_ = 0;  // clock frames since the taps were last looked at
    uint32_t rate_ = 48000;
    AudioCallback callback_;
    StreamMixer mixer_;
    std::vector<float> mixed_;                       // one tick of the mix, sized once
    std::map<uint32_t, std::unique_ptr<Tap>> taps_;  // by sink input index
    std::map<uint32_t, SinkTaps> sinks_;             // by sink index
    std::map<uint32_t, uint32_t> failed_;            // sink input -> the sink where its tap failed
    std::map<uint32_t, uint32_t> reopening_;         // sink input -> the sink where its tap was ended
    std::map<uint32_t, std::string> refused_;        // sink input -> why its tap could not be reopened
    std::string clockMonitor_;                       // the default sink's monitor
};

std::vector<AudioEndpointInfo> PulseAppCapture::EnumerateEndpoints() {
    // A connection of its own, like the device list: independent of a running capture.
    PulseConnection client(options_);
    std::string error;
    if (!client.Open(error)) return {};
    PulseLoopLock lock(client.Loop());
    AppListReply reply;
    reply.loop = client.Loop();
    if (!client.Finish(pa_context_get_sink_input_info_list(client.Context(), OnListedInput, &reply), reply,
                       "Listing applications", error))
        return {};
    // The server's order changes as streams come and go; by name it stays put.
    std::stable_sort(reply.apps.begin(), reply.apps.end(), [](const AudioEndpointInfo& a, const AudioEndpointInfo& b) {
        const int byName = strcasecmp(a.name.c_str(), b.name.c_str());
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return reply.apps;
}

// Begins connecting and leaves the rest of the start (the connection, the queries, the clock) to a
// thread of its own; waits for it only a moment (startWait), so a server that is slow or never
// answers (a stopped process keeps accepting connections) never keeps the UI waiting.
bool PulseAppCapture::Start(const std::string& deviceId, AudioCallback callback) {
    TearDown();
    running_ = false;
    needsRestart_ = false;
    SetDeviceName(ApplicationIdName(deviceId));
    std::string error;
    if (!client_.Begin(error)) {
        SetError(std::move(error));
        return false;
    }
    starting_ = true;
    starter_ = std::thread(&PulseAppCapture::RunStart, this, deviceId, std::move(callback));
    if (!AwaitStart(options_.startWait)) return false;  // goes on in the background
    starter_.join();
    if (running_) return true;
    // Ended in failure within the wait: nothing of it stays behind.
    TearDown();
    return false;
}

// The start's own thread. A failed start lets go of its streams and connection at once; the loop
// thread goes with the next TearDown. A cancelled one (TearDown gives it up) leaves the texts alone.
void PulseAppCapture::RunStart(const std::string& deviceId, AudioCallback callback) {
    std::string error;
    bool ok = false;
    bool cancelled = false;
    MenuNames::Installed();  // read here, not under the loop lock where streams are named
    {
        PulseLoopLock lock(client_.Loop());
        playing_ = false;  // until the first of the application's streams is tapped
        ok = StartClock(deviceId, std::move(callback), error);
        cancelled = client_.Cancelled();
        if (!ok) {
            ReleaseStreams();
            client_.Disconnect();
        }
    }
    EndStart(ok, cancelled, std::move(error));
}

// Loop lock held, on the start's thread. Opens the clock, the default sink's monitor, and asks for
// the application's streams; they join the mix as their replies arrive, so an application that
// plays nothing is no failure.
bool PulseAppCapture::StartClock(const std::string& deviceId, AudioCallback callback, std::string& error) {
    if (!client_.AwaitReady(error)) return false;
    pa_context* context = client_.Context();
    pa_threaded_mainloop* loop = client_.Loop();

    // Events first: a stream that starts while the queries below run is still seen.
    pa_context_set_subscribe_callback(context, &PulseAppCapture::OnEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);

    PulseServerReply server;
    server.loop = loop;
    if (!client_.Finish(pa_context_get_server_info(context, OnPulseServerInfo, &server), server, kPulseServerStep,
                        error))
        return false;
    if (!server.ok) {
        error = PulseStepFailed(kPulseServerStep, pa_context_errno(context));
        return false;
    }
    if (server.defaultSink.empty()) {
        error = kNoOutputDevice;
        return false;
    }
    PulseSinkReply sinks;
    sinks.loop = loop;
    if (!client_.Finish(pa_context_get_sink_info_by_name(context, server.defaultSink.c_str(), OnPulseSinkInfo, &sinks),
                        sinks, kPulseSinkStep, error))
        return false;
    if (sinks.sinks.empty() || sinks.sinks.front().name != server.defaultSink || sinks.sinks.front().monitor.empty()) {
        error = kNoOutputDevice;
        return false;
    }
    const PulseSinkRecord& sink = sinks.sinks.front();

    // Every stream is recorded at the default sink's rate (the server resamples the others), so the
    // history keeps the rate it started with whatever the application's streams do.
    rate_ = sink.sampleSpec.rate;
    sampleRate_ = static_cast<int>(rate_);
    mixer_.Configure(rate_ * kPrimeMs / 1000, rate_ * kMaxQueueMs / 1000);
    sinks_[sink.index] = SinkTaps{sink.monitorIndex, sink.map};
    clockMonitor_ = sink.monitor;
    target_ = deviceId;
    named_ = false;
    callback_ = std::move(callback);

    if (!OpenClock()) {
        error = PulseStepFailed(kStartStep, pa_context_errno(context));
        return false;
    }
    const auto settled = [this] {
        const pa_stream_state_t state = pa_stream_get_state(clock_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!client_.WaitFor(settled, kStartStep, error)) return false;
    if (pa_stream_get_state(clock_) != PA_STREAM_READY) {
        error = PulseStepFailed(kStartStep, pa_context_errno(context));
        return false;
    }

    watching_ = true;
    if (pa_operation* op = pa_context_get_sink_input_info_list(context, &PulseAppCapture::OnInput, this))
        pa_operation_unref(op);
    return true;
}

// Loop lock held. A record stream of the default sink's monitor whose blocks pace the mix.
bool PulseAppCapture::OpenClock() {
    const pa_sample_spec sampleSpec = StereoFloat(rate_);
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    clock_ = pa_stream_new(client_.Context(), "Wavepluck clock", &sampleSpec, &map);
    if (!clock_) return false;
    clockWasReady_ = false;
    pa_stream_set_state_callback(clock_, &PulseAppCapture::OnClockState, this);
    pa_stream_set_read_callback(clock_, &PulseAppCapture::OnClockRead, this);
    return PulseConnectRecord(clock_, clockMonitor_.c_str(), sampleSpec) >= 0;
}

// Loop lock held. The taps and the clock; nothing of them reaches this object any more.
void PulseAppCapture::ReleaseStreams() {
    watching_ = false;
    while (!taps_.empty()) CloseTap(taps_.begin()->first);
    if (clock_) {
        pa_stream_set_read_callback(clock_, nullptr, nullptr);
        pa_stream_set_state_callback(clock_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(clock_))) pa_stream_disconnect(clock_);
        pa_stream_unref(clock_);
        clock_ = nullptr;
    }
    callback_ = nullptr;
}

// UI thread. A start under way is given up (its waits end at once), then streams, then the
// connection, then the callback: once the loop thread is joined nothing can call it any more.
void PulseAppCapture::TearDown() {
    if (pa_threaded_mainloop* loop = client_.Loop()) {
        if (starter_.joinable()) {
            {
                PulseLoopLock lock(loop);
                client_.Cancel();
            }
            starter_.join();
        }
        PulseLoopLock lock(loop);
        ReleaseStreams();
    }
    client_.Close();
    callback_ = nullptr;
    sinks_.clear();
    failed_.clear();
    reopening_.clear();
    refused_.clear();
    starting_ = false;
}

void PulseAppCapture::Follow(const pa_sink_input_info& info) {
    const StreamOwner owner = OwnerOf(info);
    if (!OwnedBy(owner, target_)) {
        CloseTap(info.index);  // its properties changed; rare, but it is no longer ours
        return;
    }
    if (!named_) {
        named_ = true;
        SetDeviceName(owner.name);
    }
    const auto tap = taps_.find(info.index);
    if (tap != taps_.end() && tap->second->sink == info.sink) {
        tap->second->corked = info.corked != 0;
        return;
    }
    // A stream whose tap the server refused stays silent until it moves, rather than being retried
    // on every event.
    const auto failed = failed_.find(info.index);
    const auto refused = refused_.find(info.index);
    if (refused != refused_.end()) {
        if (failed != failed_.end() && failed->second == info.sink) RequestRestart(refused->second);
        refused_.erase(refused);
    }
    if (failed != failed_.end() && failed->second == info.sink) return;
    CloseTap(info.index);  // moved to another sink: its tap goes along
    const auto sink = sinks_.find(info.sink);
    if (sink != sinks_.end()) {
        OpenTap(info, sink->second);
    } else if (pa_operation* op = pa_context_get_sink_info_by_index(client_.Context(), info.sink,
                                                                     &PulseAppCapture::OnSinkOfInput, this)) {
        pa_operation_unref(op);
    }
}

// The tap records the stream in its own channels, taken by position from the sink's (no other
// channel mixed in: a stereo stream on a 5.1 sink is its own front left and right). Where the sink
// lacks one of them (a mono sink) the server's remix is the best there is: PulseAudio and
// PipeWire's pulse server alike hand over the stream as the sink has it, folded.
void PulseAppCapture::OpenTap(const pa_sink_input_info& info, const SinkTaps& sink) {
    pa_channel_map map = info.channel_map;
    pa_sample_spec sampleSpec = StereoFloat(rate_);
    sampleSpec.channels = static_cast<uint8_t>(map.channels);
    if (!pa_channel_map_valid(&map) || map.channels > StereoBlockFeeder::kMaxChannels) {
        pa_channel_map_init_stereo(&map);
        sampleSpec.channels = 2;
    }
    const auto flags = HasEveryPosition(sink.map, map) ? PA_STREAM_NO_REMIX_CHANNELS : PA_STREAM_NOFLAGS;
    pa_stream* stream = pa_stream_new(client_.Context(), "Wavepluck application capture", &sampleSpec, &map);
    if (!stream) return;
    const uint32_t input = info.index;
    auto tap = std::make_unique<Tap>();
    Tap* t = tap.get();
    t->owner = this;
    t->input = input;
    t->sink = info.sink;
    t->stream = stream;
    const auto ended = reopening_.find(input);
    t->reopened = ended != reopening_.end() && ended->second == info.sink;
    t->feeder.Reset(sampleSpec.channels);
    t->push = [t](const float* stereo, std::size_t frames) { t->owner->mixer_.Push(t->input, stereo, frames); };
    pa_stream_set_monitor_stream(stream, input);
    pa_stream_set_state_callback(stream, &PulseAppCapture::OnTapState, t);
    pa_stream_set_read_callback(stream, &PulseAppCapture::OnTapRead, t);
    // The monitor source by index: the sink input names its sink by index, and so do we.
    if (PulseConnectRecord(stream, std::to_string(sink.monitor).c_str(), sampleSpec, flags) < 0) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        failed_[input] = info.sink;
        return;
    }
    mixer_.Add(input);
    tap->corked = info.corked != 0;
    taps_[input] = std::move(tap);
    playing_ = true;
}

void PulseAppCapture::CloseTap(uint32_t input) {
    const auto it = taps_.find(input);
    if (it == taps_.end()) return;
    pa_stream* stream = it->second->stream;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    taps_.erase(it);
    playing_ = !taps_.empty();
    mixer_.End(input);  // what it queued still plays out: no cut-off tail
}

void PulseAppCapture::OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    if (!self->watching_) return;
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->CloseTap(index);
            self->failed_.erase(index);
            self->reopening_.erase(index);
            self->refused_.erase(index);
        } else if (pa_operation* op = pa_context_get_sink_input_info(c, index, &PulseAppCapture::OnInput, self)) {
            pa_operation_unref(op);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->sinks_.erase(index);
    }
}

void PulseAppCapture::OnInput(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    if (eol != 0 || !info || !self->watching_) return;
    self->Follow(*info);
}

// A stream plays on a sink we had not met: learn its monitor, then look at the streams again.
void PulseAppCapture::OnSinkOfInput(pa_context* c, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    if (eol != 0 || !info || !self->watching_ || self->sinks_.count(info->index)) return;
    self->sinks_[info->index] = SinkTaps{info->monitor_source, info->channel_map};
    if (pa_operation* op = pa_context_get_sink_input_info_list(c, &PulseAppCapture::OnInput, self))
        pa_operation_unref(op);
}

void PulseAppCapture::OnTapRead(pa_stream* s, size_t, void* user) {
    auto* tap = static_cast<Tap*>(user);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        // A null `data` is a hole: the feeder makes it silence of that length.
        tap->feeder.Feed(data, bytes, tap->push);
        tap->delivered = true;
        pa_stream_drop(s);
    }
    tap->feeder.Flush(tap->push);
}

// A tap ends when its stream goes away or moves (PulseAudio kills a stream's monitor when it
// moves) or when another program ends the tap itself (a mixer applet, pactl
// kill-source-output): its sink input is looked at again, and one that still plays gets a tap
// again, on whichever sink it plays on now. A tap the server refuses stays closed (the stream is
// silent until it moves, rather than retried on every event); refused when opened again on the
// same sink after it ran, the capture asks for a restart.
void PulseAppCapture::OnTapState(pa_stream* s, void* user) {
    auto* tap = static_cast<Tap*>(user);
    PulseAppCapture* self = tap->owner;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        tap->ran = true;
        self->reopening_.erase(tap->input);
    }
    if (PA_STREAM_IS_GOOD(state) || state == PA_STREAM_UNCONNECTED || !self->watching_) return;
    pa_context* c = self->client_.Context();
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return;  // the server went away; the connection says so
    const uint32_t input = tap->input;
    const uint32_t sink = tap->sink;
    const bool ran = tap->ran;
    const bool reopened = tap->reopened;
    self->CloseTap(input);  // frees `tap`
    if (ran) {
        self->reopening_[input] = sink;
    } else {
        self->failed_[input] = sink;
        self->reopening_.erase(input);
        // A restart only if the stream still plays there: one that just ended takes its tap along.
        if (reopened) self->refused_[input] = PulseStepFailed(kStartStep, pa_context_errno(c));
    }
    if (pa_operation* op = pa_context_get_sink_input_info(c, input, &PulseAppCapture::OnInput, self))
        pa_operation_unref(op);
}

void PulseAppCapture::OnClockRead(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        for (std::size_t frames = bytes / (2 * sizeof(float)); frames > 0;) {
            const std::size_t n = std::min(frames, kChunkFrames);
            self->mixer_.Mix(self->mixed_.data(), n);
            if (self->callback_) self->callback_(self->mixed_.data(), n);
            frames -= n;
            self->sinceLook_ += n;
        }
        pa_stream_drop(s);
    }
    if (self->sinceLook_ >= self->rate_ / 2) {
        self->sinceLook_ = 0;
        self->LookAtTaps();
    }
}

// Loop thread, every half second of the clock. PipeWire's pulse server, busy, now and then
// leaves a new tap connected and never delivering (measured under two busy loops: one stream of
// three silent for the whole run); the application's stream then goes unheard for good. A tap of
// a playing stream that brought nothing for two looks in a row is opened again, as one ended by
// another program is.
void PulseAppCapture::LookAtTaps() {
    std::vector<uint32_t> stalled;
    for (auto& [input, tap] : taps_) {
        if (tap->delivered || tap->corked) {
            tap->silentLooks = 0;
        } else if (++tap->silentLooks >= 2) {
            stalled.push_back(input);
        }
        tap->delivered = false;
    }
    pa_context* c = client_.Context();
    for (const uint32_t input : stalled) {
        reopening_[input] = taps_[input]->sink;
        CloseTap(input);
        if (pa_operation* op = pa_context_get_sink_input_info(c, input, &PulseAppCapture::OnInput, this))
            pa_operation_unref(op);
    }
}

// The clock ended under a running capture: its sink went away (start again on whichever is the
// default now) or another program ended it (a new clock at once tells which).
void PulseAppCapture::OnClockState(pa_stream* s, void* user) {
    auto* self = static_cast<PulseAppCapture*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) self->clockWasReady_ = true;
    if (!PA_STREAM_IS_GOOD(state) && state != PA_STREAM_UNCONNECTED && self->watching_) {
        pa_context* c = self->client_.Context();
        if (pa_context_get_state(c) != PA_CONTEXT_READY) {
            self->needsRestart_ = true;  // the server went away; the connection says so
        } else if (!self->clockWasReady_) {
            self->RequestRestart(PulseStepFailed(kStartStep, pa_context_errno(c)));
        } else {
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);  // libpulse holds its own reference through the state callback
            if (!self->OpenClock()) self->RequestRestart(PulseStepFailed(kStartStep, pa_context_errno(c)));
        }
    }
    pa_threaded_mainloop_signal(self->client_.Loop(), 0);
}

}  // namespace

std::unique_ptr<LoopbackCapture> CreatePulseAppCapture(const LinuxCaptureOptions& options) {
    return std::make_unique<PulseAppCapture>(options);
}
