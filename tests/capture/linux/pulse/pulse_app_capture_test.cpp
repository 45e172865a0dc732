// Recording one application on a real, private sound server (scripts/pulse-server, or the PipeWire
// one of scripts/pipewire-server): only its streams are heard, all of them, on any sink; streams that
// end and start again are followed without a gap; an absent application is silence, not an error.
#include "capture/linux/linux_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/capture/linux/tone_windows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_level.h"

namespace {

using namespace std::chrono_literals;
using pulse_rig::kMono48;
using pulse_rig::kStereo44;
using pulse_rig::kSurround48;
using pulse_rig::WaitUntil;

constexpr double kHalfDb = -6.0206;     // a sine of peak 0.5
constexpr double kQuarterDb = -12.0412; // a sine of peak 0.25
// Tones played at once start apart (each player's start-up, longer on a loaded machine), and each
// stream is heard only from when its monitor is linked (PipeWire takes 0.3 to 0.6 s, more under
// load): 2 s leaves a good part where all of them sound.
constexpr double kToneSeconds = 2.0;
// A deadline for what normally takes well under a second (a player's start, a first block): it
// only keeps a fault from hanging the run.
constexpr auto kHangGuard = 10s;

// Everything a capture delivered.
struct History {
    std::mutex mutex;
    std::vector<float> samples;

    AudioCallback Callback() {
        samples.reserve(2 * 48000 * 8);
        return [this](const float* data, std::size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            samples.insert(samples.end(), data, data + 2 * n);
        };
    }
    std::size_t Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size() / 2;
    }
    // The newest `frames` frames, or all there are when fewer.
    std::vector<float> Newest(std::size_t frames) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t n = std::min(frames, samples.size() / 2);
        return std::vector<float>(samples.end() - 2 * n, samples.end());
    }
    std::vector<float> Copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
    // Until `seconds` more audio than now has arrived: whatever was on its way (a stream's queue
    // holds at most 160 ms) is in by then.
    bool WaitForMore(double seconds, int rate) {
        const std::size_t target = Frames() + static_cast<std::size_t>(seconds * rate);
        return WaitUntil([&] { return Frames() >= target; }, kHangGuard);
    }
};

// How many frames `a` has delivered beyond `b`: the median of looks 5 ms apart, so that a delivery
// running late at one look (a thread not yet scheduled on a loaded machine) does not count.
long FrameOffset(History& a, History& b) {
    std::vector<long> looks;
    for (int i = 0; i < 21; ++i) {
        looks.push_back(static_cast<long>(a.Frames()) - static_cast<long>(b.Frames()));
        std::this_thread::sleep_for(5ms);
    }
    std::nth_element(looks.begin(), looks.begin() + 10, looks.end());
    return looks[10];
}

class PulseAppCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = pulse_rig::MissingServer();
        ASSERT_TRUE(missing.empty()) << missing;
        haveServer_ = true;
    }
    void TearDown() override {
        if (haveServer_) pulse_rig::Pactl({"set-default-sink", kStereo44.id});
    }
    std::filesystem::path Tone(const std::string& name, int rate, std::vector<double> gains, double hz,
                               double seconds) {
        const auto file = temp_.path() / (name + ".wav");
        EXPECT_TRUE(pulse_rig::WriteTone(file, rate, gains, seconds, hz));
        return file;
    }

    bool haveServer_ = false;
    TempDir temp_;
};

// The measuring tool itself, on a synthetic signal: the level of a present tone, none of an absent one.
TEST(ToneLevel, ReadsOneToneAndNotItsNeighbour) {
    const int rate = 44100;
    std::vector<float> s(2 * rate / 4);
    for (std::size_t i = 0; i < s.size() / 2; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * i / rate + 0.3));
    EXPECT_NEAR(ToneLevelDb(s, 0, 440.0, rate), kHalfDb, 0.01);
    EXPECT_LT(ToneLevelDb(s, 1, 1000.0, rate), kHalfDb - 100.0);
}

// Two applications play at once on the same sink. Each application source hears only its own
// tone, the device hears both, and the list offers both applications after the devices.
TEST_F(PulseAppCaptureTest, RecordsOnlyTheChosenApplicationAndListsBoth) {
    const auto a = Tone("a", kStereo44.rate, {0.5, 0.5}, 440.0, kToneSeconds);
    const auto b = Tone("b", kStereo44.rate, {0.5, 0.5}, 1000.0, kToneSeconds);
    struct Source {
        std::string id;
        std::unique_ptr<LoopbackCapture> capture;
        History history;
    };
    Source sources[3];
    sources[0].id = "app:tone-a";
    sources[1].id = "app:tone-b";
    sources[2].id = kStereo44.id;
    for (Source& s : sources) {
        s.capture = CreateLinuxCapture(LinuxCaptureOptions{});
        ASSERT_TRUE(pulse_rig::StartSettled(*s.capture, s.id, s.history.Callback()))
            << s.id << ": " << s.capture->LastError();
    }
    EXPECT_EQ(sources[0].capture->DeviceName(), "tone-a") << "named by its id until it plays";
    EXPECT_EQ(sources[0].capture->SampleRate(), kStereo44.rate) << "the default sink's rate";
    for (Source& s : sources) ASSERT_TRUE(WaitUntil([&] { return s.history.Frames() > 0; }, kHangGuard)) << s.id;

    const pid_t playerA = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
    const pid_t playerB = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-b", "Tone B", kStereo44.id, b));
    // Applications are listed while they play: look until both are listed or neither plays any more.
    std::vector<AudioEndpointInfo> list;
    while ((list = sources[0].capture->EnumerateEndpoints()).size() < 5 &&
           !(pulse_rig::HasExited(playerA) && pulse_rig::HasExited(playerB)))
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pulse_rig::Wait(playerA), 0);
    EXPECT_EQ(pulse_rig::Wait(playerB), 0);
    for (Source& s : sources) ASSERT_TRUE(s.history.WaitForMore(0.25, kStereo44.rate)) << s.id;
    EXPECT_EQ(sources[0].capture->DeviceName(), "Tone A") << "named by its stream once it plays";
    for (Source& s : sources) s.capture->Stop();

    // Devices first, as before; then the applications by name; the rig's own loopbacks are no
    // application.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, kStereo44.id);
    EXPECT_FALSE(list[0].isApplication);
    EXPECT_EQ(list[3].id, "app:tone-a/Tone A") << "its binary, then the name it is shown by";
    EXPECT_EQ(list[3].name, "Tone A");
    EXPECT_TRUE(list[3].isApplication);
    EXPECT_FALSE(list[3].isDefault);
    EXPECT_EQ(list[4].id, "app:tone-b/Tone B");
    EXPECT_EQ(list[4].name, "Tone B");

    const int rate = kStereo44.rate;
    const std::vector<float> heardA = sources[0].history.Copy();
    const std::vector<float> heardB = sources[1].history.Copy();
    const std::vector<float> heardBoth = sources[2].history.Copy();
    {
        SCOPED_TRACE("application A");
        ExpectLevels(heardA, rate, {{440.0, kHalfDb}, {1000.0, kHalfDb - 60.0, true}});
    }
    {
        SCOPED_TRACE("application B");
        ExpectLevels(heardB, rate, {{1000.0, kHalfDb}, {440.0, kHalfDb - 60.0, true}});
    }
    {
        SCOPED_TRACE("the device");
        ExpectLevels(heardBoth, rate, {{440.0, kHalfDb}, {1000.0, kHalfDb}});
    }
}

// Three streams of one application: two on the default sink, one on another sink at another rate.
// Each tone is heard at its own level: the streams are summed, none is dropped. Each stream is
// heard only from when its record stream is linked, on a loaded machine (PipeWire, ThreadSanitizer)
// up to seconds apart: the players play on until all three have been heard together, so that the
// measuring window never has to start before every stream is mixed.
TEST_F(PulseAppCaptureTest, MixesEveryStreamOfTheApplicationOnEverySink) {
    const double seconds = 30.0;  // ended once heard together, well before
    const auto low = Tone("low", kStereo44.rate, {0.5, 0.5}, 440.0, seconds);
    const auto mid = Tone("mid", kStereo44.rate, {0.25, 0.25}, 1000.0, seconds);
    const auto high = Tone("high", kMono48.rate, {0.25}, 1500.0, seconds);
    // 1500 Hz is the stream on the other sink. A wrong sum (a stream dropped or doubled, the streams
    // averaged) misses by decibels; on a loaded machine PipeWire's pulse server now and then lets a
    // stream's monitor fall silent for a moment (the capture opens such a tap again), so a window
    // with all three perfectly whole may not come: half a decibel is allowed.
    const std::vector<Expected> expected = {
        {440.0, kHalfDb, false, 0.5}, {1000.0, kQuarterDb, false, 0.5}, {1500.0, kQuarterDb, false, 0.5}};
    auto capture = CreateLinuxCapture(LinuxCaptureOptions{});
    History history;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", history.Callback())) << capture->LastError();
    ASSERT_TRUE(WaitUntil([&] { return history.Frames() > 0; }, kHangGuard));

    const pid_t players[] = {
        pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, low)),
        pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, mid)),
        pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kMono48.id, high)),
    };
    // Together: the newest 0.1 s holds every tone within 1 dB of its level.
    const std::size_t window = kStereo44.rate / 10;
    const bool together = WaitUntil([&] {
        const std::vector<float> tail = history.Newest(window);
        if (tail.size() < 2 * window) return false;
        return std::all_of(expected.begin(), expected.end(), [&](const Expected& t) {
            return std::fabs(ToneLevelDb(tail, 0, t.hz, kStereo44.rate) - t.db) < 1.0;
        });
    }, kHangGuard);
    // Then long enough together to hold windows free of a late delivery's dip (PipeWire's pulse
    // server delivers in ~21 ms quanta, and a stream that runs dry is briefly silent).
    ASSERT_TRUE(history.WaitForMore(1.5, kStereo44.rate));
    for (pid_t p : players) {
        kill(p, SIGTERM);
        pulse_rig::Wait(p);
    }
    capture->Stop();

    EXPECT_TRUE(together) << "the three streams were never heard together at their levels";
    ExpectLevels(history.Copy(), kStereo44.rate, expected);
}

// The application stops, pauses and plays again with a new stream. Against a device capture of the
// same sink (the same clock) the history loses no frame meanwhile; the new stream is heard while it
// plays, and once heard nothing of it is missing.
TEST_F(PulseAppCaptureTest, FollowsAStreamThatEndsAndStartsAgainWithoutAGap) {
    const int rate = kStereo44.rate;
    const auto a = Tone("a", rate, {0.5, 0.5}, 440.0, 0.4);
    const double longerSeconds = 4.0;
    const auto longer = Tone("longer", rate, {0.5, 0.5}, 440.0, longerSeconds);
    auto app = CreateLinuxCapture(LinuxCaptureOptions{});
    auto device = CreateLinuxCapture(LinuxCaptureOptions{});
    History heard, reference;
    ASSERT_TRUE(pulse_rig::StartSettled(*app, "app:tone-a", heard.Callback())) << app->LastError();
    ASSERT_TRUE(pulse_rig::StartSettled(*device, kStereo44.id, reference.Callback())) << device->LastError();
    ASSERT_TRUE(WaitUntil([&] { return heard.Frames() > 0 && reference.Frames() > 0; }, kHangGuard));
    const long offset0 = FrameOffset(heard, reference);

    ASSERT_EQ(pulse_rig::Wait(pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a))), 0);
    // A pause of 0.3 s of the sink's audio with no stream of the application: a history that
    // stands still while nothing plays loses at least that much.
    ASSERT_TRUE(reference.WaitForMore(0.3, rate));
    const std::size_t afterFirst = heard.Frames();
    EXPECT_EQ(pulse_rig::Wait(pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, longer))), 0);
    ASSERT_TRUE(heard.WaitForMore(0.25, rate));
    const long offset1 = FrameOffset(heard, reference);
    app->Stop();
    device->Stop();

    // Two clients of one sink differ by a few ~10 ms blocks, more on a loaded machine; the pause
    // alone is 0.3 s. 0.1 s leaves room on both sides.
    const double lagSeconds = static_cast<double>(offset1 - offset0) / rate;
    EXPECT_LT(std::fabs(lagSeconds), 0.1) << "the history lost or gained frames while the streams changed";

    const std::vector<float> s = heard.Copy();
    const auto [first, end] = Sounding(s, afterFirst);
    ASSERT_GT(end, first) << "the second stream was not heard";
    // Heard from no later than 2.5 s into the tone: a stream followed only at the next start or by
    // a periodic look would miss it, while a pick-up slowed by load (PipeWire links the monitor of
    // a new stream 0.3 to 0.9 s late under load) stays far inside. How fast the pick-up is,
    // bench/pulse_capture_bench measures (BM_AppNewStreamToHistory).
    EXPECT_GE(static_cast<double>(end - first), (longerSeconds - 2.5) * rate) << "the new stream was picked up late";
    // Once heard, no silence was inserted: a 440 Hz sine of peak 0.5 is below 0.05 for well under
    // a millisecond around each zero crossing. Through PipeWire's pulse server this path does
    // insert some (its ~21 ms deliveries against the mixer's queues); applications there are
    // recorded through PipeWire's own API instead.
    std::size_t quiet = 0, longestQuiet = 0;
    for (std::size_t i = first; i < end; ++i) {
        quiet = std::fabs(s[2 * i]) < 0.05f ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    if (!pulse_rig::OnPipeWire()) {
        EXPECT_LE(longestQuiet, static_cast<std::size_t>(rate / 1000)) << "silence inside the new stream";
    }
    ExpectLevels(std::vector<float>(s.begin() + 2 * first, s.end()), rate, {{440.0, kHalfDb}});
}

// The user moves the application's stream to another output while it plays: its monitor is
// opened again on the new sink and the sound goes on, in the same capture.
TEST_F(PulseAppCaptureTest, FollowsAStreamMovedToAnotherSink) {
    const int rate = kStereo44.rate;
    // Long enough to sound well past the move after a slow pick-up on each sink.
    const auto a = Tone("a", rate, {0.5, 0.5}, 440.0, 3.5);
    auto capture = CreateLinuxCapture(LinuxCaptureOptions{});
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    ASSERT_TRUE(WaitUntil([&] { return heard.Frames() > 0; }, kHangGuard));
    const int before = pulse_rig::NewestSinkInput();
    const pid_t player = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
    ASSERT_TRUE(WaitUntil([&] { return pulse_rig::NewestSinkInput() > before; }, kHangGuard));
    const int stream = pulse_rig::NewestSinkInput();
    // Moved once the history holds enough of the tone on the first sink to measure it.
    ASSERT_TRUE(WaitUntil([&] {
        const auto [first, end] = Sounding(heard.Copy());
        return end >= first + static_cast<std::size_t>(0.2 * rate);
    }, kHangGuard)) << "the stream was not heard before the move";
    const std::size_t movedAt = heard.Frames();
    ASSERT_TRUE(pulse_rig::Pactl({"move-sink-input", std::to_string(stream), kMono48.id}));
    EXPECT_EQ(pulse_rig::Wait(player), 0);
    ASSERT_TRUE(heard.WaitForMore(0.25, rate));
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_FALSE(capture->NeedsRestart());
    capture->Stop();

    const std::vector<float> s = heard.Copy();
    ASSERT_GT(s.size() / 2, movedAt);
    {
        SCOPED_TRACE("before the move");
        ExpectLevels(std::vector<float>(s.begin(), s.begin() + 2 * movedAt), rate, {{440.0, kHalfDb}});
    }
    {
        // 1 s past the move: what was already on its way then (a queue of at most 160 ms, a late
        // delivery on a loaded machine) has long ended, so sound there came from the new sink.
        SCOPED_TRACE("after the move");
        const std::size_t later = movedAt + static_cast<std::size_t>(1.0 * rate);
        ASSERT_GT(s.size() / 2, later);
        // On the mono sink the server folds the two channels into one: PulseAudio keeps the level,
        // PipeWire's fold is 3 dB louder. Either way the tone goes on.
        ExpectLevels(std::vector<float>(s.begin() + 2 * later, s.end()), rate, {{440.0, kHalfDb + 1.5, false, 1.6}});
    }
}

// A stored application that is not playing: the capture runs on silence without an error. The
// server then crashes (restart requested, the usual failure text while it is down) and comes back;
// started again, the capture hears the application once it plays.
TEST_F(PulseAppCaptureTest, AbsentApplicationIsSilenceUntilItPlaysAcrossAServerRestart) {
    const int rate = kStereo44.rate;
    auto capture = CreateLinuxCapture(LinuxCaptureOptions{});
    History quiet;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", quiet.Callback())) << capture->LastError();
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_EQ(capture->LastError(), "");
    EXPECT_EQ(capture->DeviceName(), "tone-a");
    ASSERT_TRUE(WaitUntil([&] { return quiet.Frames() > static_cast<std::size_t>(rate / 5); }, kHangGuard));
    const std::vector<float> silence = quiet.Copy();
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float x) { return x == 0.0f; }));
    EXPECT_FALSE(capture->NeedsRestart());
    EXPECT_FALSE(capture->SourcePlaying()) << "the application plays nothing";

    ASSERT_TRUE(pulse_rig::ServerControl("kill"));
    EXPECT_TRUE(WaitUntil([&] { return capture->NeedsRestart(); }, kHangGuard));
    EXPECT_FALSE(pulse_rig::StartSettled(*capture, "app:tone-a", [](const float*, std::size_t) {}));
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_EQ(capture->LastError().rfind("Connecting to the sound server failed (", 0), 0u) << capture->LastError();
    ASSERT_TRUE(pulse_rig::ServerControl("start"));

    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    EXPECT_EQ(capture->LastError(), "");
    ASSERT_TRUE(WaitUntil([&] { return heard.Frames() > 0; }, kHangGuard));
    const auto a = Tone("a", rate, {0.5, 0.5}, 440.0, kToneSeconds);
    const pid_t player = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
    EXPECT_TRUE(WaitUntil([&] { return capture->SourcePlaying(); }, kHangGuard)) << "plays, and is said to";
    EXPECT_EQ(pulse_rig::Wait(player), 0);
    ASSERT_TRUE(heard.WaitForMore(0.25, rate));
    capture->Stop();
    ExpectLevels(heard.Copy(), rate, {{440.0, kHalfDb}});
    EXPECT_EQ(capture->DeviceName(), "Tone A");
}

// Another program ends the capture's record streams while a tone plays (a mixer applet does): the capture opens them again at once, the tone is heard again, no restart is needed. For
// the device and for an application (its clock and the tap of its stream).
TEST_F(PulseAppCaptureTest, RecordStreamsEndedFromOutsideAreOpenedAgain) {
    const int rate = kStereo44.rate;
    // Long enough to play on well past the kill after a slow pick-up.
    const auto a = Tone("a", rate, {0.5, 0.5}, 440.0, 8.0);
    for (const std::string& id : {std::string(kStereo44.id), std::string("app:tone-a")}) {
        SCOPED_TRACE(id);
        const std::vector<int> before = pulse_rig::SourceOutputs();
        auto capture = CreateLinuxCapture(LinuxCaptureOptions{});
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, id, heard.Callback())) << capture->LastError();
        const pid_t player = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
        const auto soundsFrom = [&](std::size_t from) {
            const auto [first, end] = Sounding(heard.Copy(), from);
            return end >= first + static_cast<std::size_t>(0.2 * rate);
        };
        ASSERT_TRUE(WaitUntil([&] { return soundsFrom(0); }, kHangGuard)) << "the tone was not heard at first";

        // Ours are the record streams that came with the capture.
        std::set<int> ours;
        for (int o : pulse_rig::SourceOutputs())
            if (std::find(before.begin(), before.end(), o) == before.end()) ours.insert(o);
        ASSERT_FALSE(ours.empty());
        for (int o : ours) EXPECT_TRUE(pulse_rig::KillSourceOutput(o)) << o;
        const std::size_t killedAt = heard.Frames();
        // PipeWire's pulse server answers the kill before the stream is gone, and may give the
        // stream that replaces it the same index: a wait for the old indices to go, not a check.
        WaitUntil([&] {
            const std::vector<int> now = pulse_rig::SourceOutputs();
            return std::none_of(now.begin(), now.end(), [&](int o) { return ours.count(o) > 0; });
        }, 3s);

        // Past what was on its way at the kill (a queue of at most 160 ms, a late delivery), the
        // tone sounds again.
        EXPECT_TRUE(WaitUntil([&] { return soundsFrom(killedAt + static_cast<std::size_t>(0.5 * rate)); }, kHangGuard))
            << "silent after its record streams were ended";
        EXPECT_TRUE(capture->IsRunning());
        EXPECT_FALSE(capture->NeedsRestart()) << capture->LastError();
        const std::vector<float> s = heard.Copy();
        capture->Stop();
        kill(player, SIGTERM);
        pulse_rig::Wait(player);
        ASSERT_GT(s.size() / 2, killedAt);
        ExpectLevels(std::vector<float>(s.begin() + 2 * killedAt, s.end()), rate, {{440.0, kHalfDb}});
    }
}

// An application plays 440 Hz in its left channel and 1000 Hz in its right, to a sink of more and
// to one of fewer channels than two. On the 5.1 sink each recorded channel holds its own tone at
// its level and the other far below: the application's own channels, not a remix of the sink's.
// A mono sink has only its fold of L and R to give through this API, on both servers (PipeWire's
// pulse server links the stream's ports as the sink's mono): the fold in both channels, unclipped.
TEST_F(PulseAppCaptureTest, RecordsTheApplicationsOwnLeftAndRightOnSurroundAndMonoSinks) {
    const int rate = kStereo44.rate;  // the history's: the default sink's
    const auto tone = temp_.path() / "left-right.wav";
    ASSERT_TRUE(pulse_rig::WriteChannelTones(tone, 48000, {440.0, 1000.0}, 0.5, kToneSeconds));
    const double foldDb = kHalfDb + pulse_rig::MonoFoldDb();
    const double foldPeak = 2.0 * std::pow(10.0, foldDb / 20.0);
    struct Case {
        pulse_rig::RigSink sink;
        bool ownChannels;
    };
    for (const Case& c : {Case{kSurround48, true}, Case{kMono48, false}}) {
        SCOPED_TRACE(c.sink.id);
        auto capture = CreateLinuxCapture(LinuxCaptureOptions{});
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
        ASSERT_TRUE(WaitUntil([&] { return heard.Frames() > 0; }, kHangGuard));
        EXPECT_EQ(pulse_rig::Wait(pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", c.sink.id, tone))), 0);
        ASSERT_TRUE(heard.WaitForMore(0.25, rate));
        capture->Stop();

        const std::vector<float> s = heard.Copy();
        float peak = 0.0f;
        for (float x : s) peak = std::max(peak, std::fabs(x));
        // The resampling to the history's rate rings up to ~9% over at an abrupt edge (a player's
        // underrun on a loaded machine); a sum of channels reaches far more.
        EXPECT_LE(peak, (c.ownChannels ? 0.5 : foldPeak) * 1.2) << "louder than played";
        if (c.ownChannels) {
            ExpectLevels(s, rate, {{440.0, kHalfDb, false, 0.5, 0}, {1000.0, kHalfDb - 40.0, true, 0.0, 0},
                                   {1000.0, kHalfDb, false, 0.5, 1}, {440.0, kHalfDb - 40.0, true, 0.0, 1}});
        } else {
            ExpectLevels(s, rate, {{440.0, foldDb, false, 0.5, 0}, {1000.0, foldDb, false, 0.5, 0},
                                   {440.0, foldDb, false, 0.5, 1}, {1000.0, foldDb, false, 0.5, 1}});
        }
    }
}

}  // namespace
