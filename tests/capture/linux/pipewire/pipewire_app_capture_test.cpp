// Recording one application through PipeWire's own API, on the private PipeWire of
// scripts/pipewire-server: only its streams are heard, all of them at their levels, on any sink and
// across moves between sinks (the servers stay up); its own left and right whatever the sink's
// layout; an absent application is silence; a new stream is heard from its start without a gap;
// a server restart asks for a restart. The question which server runs, and the choice made by it,
// are also put to PulseAudio (scripts/pulse-server runs those cases alone).
#include "capture/linux/sound_server_probe.h"
#include "capture/linux/linux_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/linux/pipewire/app_capture_rig.h"
#include "tests/capture/linux/tone_windows.h"
#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_level.h"

namespace {

using namespace std::chrono_literals;
using app_capture_rig::History;
using pulse_rig::kMono48;
using pulse_rig::kStereo44;
using pulse_rig::kSurround48;
using pulse_rig::WaitUntil;
using AppPath = LinuxCaptureOptions::AppPath;

constexpr double kHalfDb = -6.0206;      // a sine of peak 0.5
constexpr double kQuarterDb = -12.0412;  // a sine of peak 0.25
constexpr double kToneSeconds = 2.0;
// A deadline for what normally takes well under a second: it only keeps a fault from hanging the run.
constexpr auto kHangGuard = 10s;

// Whether the servers of scripts/pipewire-server still run: the pulse server answers and the
// PipeWire daemon's socket is there.
bool ServersAlive() { return pulse_rig::Pactl({"info"}) && !app_capture_rig::PrivatePipeWire().empty(); }

class PipeWireAppCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = pulse_rig::MissingServer();
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_FALSE(app_capture_rig::PrivatePipeWire().empty())
            << "no private PipeWire: run this program through `scripts/pipewire-server run` (ctest does)";
        haveServer_ = true;
    }
    void TearDown() override {
        if (haveServer_) pulse_rig::Pactl({"set-default-sink", kStereo44.id});
    }
    std::unique_ptr<LoopbackCapture> Capture() {
        return CreateLinuxCapture(app_capture_rig::Options(AppPath::PipeWire));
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

TEST(SoundServerProbe, TellsPipeWireFromPulseAudio) {
    const std::string missing = pulse_rig::MissingServer();
    ASSERT_TRUE(missing.empty()) << missing;
    std::string error;
    const std::optional<SoundServer> server = ProbeSoundServer(LinuxCaptureOptions{}, error);
    ASSERT_TRUE(server.has_value()) << error;
    EXPECT_EQ(*server, pulse_rig::OnPipeWire() ? SoundServer::PipeWire : SoundServer::PulseAudio);

    LinuxCaptureOptions nowhere;
    nowhere.pulseServer = "unix:/nonexistent/wavepluck-socket";
    EXPECT_FALSE(ProbeSoundServer(nowhere, error).has_value());
    EXPECT_EQ(error.rfind("Connecting to the sound server failed (", 0), 0u) << error;
}

// The program's own choice (no option forces a path): on PipeWire the native source, whose history
// runs at the graph's rate (48 kHz here); on PulseAudio the libpulse one, at the default sink's
// (44.1 kHz). Either runs on an absent application.
TEST(AppSourceChoice, RecordsThroughPipeWireOnlyOnPipeWire) {
    const std::string missing = pulse_rig::MissingServer();
    ASSERT_TRUE(missing.empty()) << missing;
    auto capture = CreateLoopbackCapture();
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    EXPECT_EQ(capture->SampleRate(), pulse_rig::OnPipeWire() ? 48000 : kStereo44.rate);
    EXPECT_TRUE(WaitUntil([&] { return heard.Frames() > 0; }, kHangGuard));
    capture->Stop();
}

// Two applications play at once on the same sink: each application source hears only its own tone,
// and the list offers both after the devices, named as the libpulse source names them.
TEST_F(PipeWireAppCaptureTest, RecordsOnlyTheChosenApplicationAndListsBoth) {
    const auto a = Tone("a", kStereo44.rate, {0.5, 0.5}, 440.0, kToneSeconds);
    const auto b = Tone("b", kStereo44.rate, {0.5, 0.5}, 1000.0, kToneSeconds);
    auto captureA = Capture(), captureB = Capture();
    History heardA, heardB;
    ASSERT_TRUE(pulse_rig::StartSettled(*captureA, "app:tone-a", heardA.Callback())) << captureA->LastError();
    ASSERT_TRUE(pulse_rig::StartSettled(*captureB, "app:tone-b", heardB.Callback())) << captureB->LastError();
    EXPECT_EQ(captureA->DeviceName(), "tone-a") << "named by its id until it plays";
    const int rate = captureA->SampleRate();
    EXPECT_EQ(rate, 48000) << "the graph's rate";
    ASSERT_TRUE(WaitUntil([&] { return heardA.Frames() > 0 && heardB.Frames() > 0; }, kHangGuard))
        << "an absent application runs on silence";

    const pid_t playerA = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
    const pid_t playerB = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-b", "Tone B", kStereo44.id, b));
    std::vector<AudioEndpointInfo> list;
    while ((list = captureA->EnumerateEndpoints()).size() < 5 &&
           !(pulse_rig::HasExited(playerA) && pulse_rig::HasExited(playerB)))
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pulse_rig::Wait(playerA), 0);
    EXPECT_EQ(pulse_rig::Wait(playerB), 0);
    ASSERT_TRUE(heardA.WaitForMore(0.25, rate));
    ASSERT_TRUE(heardB.WaitForMore(0.25, rate));
    EXPECT_EQ(captureA->DeviceName(), "Tone A") << "named by its stream once it plays";
    captureA->Stop();
    captureB->Stop();

    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, kStereo44.id);
    EXPECT_EQ(list[3].id, "app:tone-a");
    EXPECT_EQ(list[3].name, "Tone A");
    EXPECT_TRUE(list[3].isApplication);
    EXPECT_EQ(list[4].id, "app:tone-b");
    EXPECT_EQ(list[4].name, "Tone B");
    {
        SCOPED_TRACE("application A");
        ExpectLevels(heardA.Copy(), rate, {{440.0, kHalfDb}, {1000.0, kHalfDb - 60.0, true}});
    }
    {
        SCOPED_TRACE("application B");
        ExpectLevels(heardB.Copy(), rate, {{1000.0, kHalfDb, false, 0.1, 1}, {440.0, kHalfDb - 60.0, true, 0.1, 1}});
    }
}

// Three streams of one application: two on the default sink, one on another sink at another rate.
// Each tone is heard at its own level: PipeWire sums the streams, none is dropped.
TEST_F(PipeWireAppCaptureTest, SumsEveryStreamOfTheApplicationOnEverySink) {
    const auto low = Tone("low", kStereo44.rate, {0.5, 0.5}, 440.0, kToneSeconds);
    const auto mid = Tone("mid", kStereo44.rate, {0.25, 0.25}, 1000.0, kToneSeconds);
    const auto high = Tone("high", kMono48.rate, {0.25}, 1500.0, kToneSeconds);
    auto capture = Capture();
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    const int rate = capture->SampleRate();
    const pid_t players[] = {
        pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, low)),
        pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, mid)),
        pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kMono48.id, high)),
    };
    for (pid_t p : players) EXPECT_EQ(pulse_rig::Wait(p), 0);
    ASSERT_TRUE(heard.WaitForMore(0.25, rate));
    capture->Stop();
    // 1500 Hz is the mono stream on the mono sink: heard in both channels.
    ExpectLevels(heard.Copy(), rate,
                 {{440.0, kHalfDb}, {1000.0, kQuarterDb}, {1500.0, kQuarterDb}, {1500.0, kQuarterDb, false, 0.1, 1}});
}

// The user moves the application's stream between outputs, 40 times while it plays (a move that
// reshapes its ports among them). The servers stay up, the capture needs no restart, and the tone
// goes on being recorded after the last move.
TEST_F(PipeWireAppCaptureTest, FollowsAStreamMovedBetweenSinksFortyTimes) {
    const auto a = Tone("a", kStereo44.rate, {0.5, 0.5}, 440.0, 8.0);
    auto capture = Capture();
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    const int rate = capture->SampleRate();
    const int before = pulse_rig::NewestSinkInput();
    const pid_t player = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
    ASSERT_TRUE(WaitUntil([&] { return pulse_rig::NewestSinkInput() > before; }, kHangGuard));
    const int stream = pulse_rig::NewestSinkInput();
    ASSERT_TRUE(WaitUntil([&] { return Sounding(heard.Copy()).second > 0; }, kHangGuard)) << "not heard before the moves";

    const char* sinks[] = {kSurround48.id, kMono48.id, kStereo44.id};
    for (int move = 0; move < 40; ++move) {
        ASSERT_TRUE(pulse_rig::Pactl({"move-sink-input", std::to_string(stream), sinks[move % 3]}))
            << "move " << move << " failed";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(pulse_rig::Pactl({"move-sink-input", std::to_string(stream), kStereo44.id}));
    const std::size_t movedAt = heard.Frames();
    ASSERT_TRUE(heard.WaitForMore(1.0, rate));
    EXPECT_TRUE(ServersAlive());
    EXPECT_FALSE(pulse_rig::HasExited(player)) << "the player lost its server";
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_FALSE(capture->NeedsRestart());
    const std::vector<float> s = heard.Copy();
    capture->Stop();
    kill(player, SIGTERM);
    pulse_rig::Wait(player);
    ASSERT_TRUE(ServersAlive()) << "a server went down";

    // After the last move the stream plays on the stereo sink again: its tone at its own level.
    ExpectLevels(std::vector<float>(s.begin() + 2 * (movedAt + rate / 4), s.end()), rate,
                 {{440.0, kHalfDb}, {440.0, kHalfDb, false, 0.1, 1}});
}

// An application plays a stereo tone with different left and right to a sink of another layout.
// On the 5.1 sink the capture records its own left and right, not the sink's layout. On the mono
// sink PipeWire itself folds the stream into one channel before it leaves the application's node
// (its ports become one mono port, each channel lowered by the server's fold): that fold is what
// the application plays there, and it is recorded in both channels.
TEST_F(PipeWireAppCaptureTest, RecordsWhatTheApplicationPlaysOnSinksOfOtherLayouts) {
    const double kFoldDb = pulse_rig::MonoFoldDb();
    struct Case {
        pulse_rig::RigSink sink;
        std::vector<Expected> levels;
    };
    const Case cases[] = {
        {kSurround48,
         {{440.0, kHalfDb}, {1000.0, kHalfDb - 60.0, true}, {1000.0, kQuarterDb, false, 0.1, 1},
          {440.0, kHalfDb - 60.0, true, 0.1, 1}}},
        {kMono48,
         {{440.0, kHalfDb + kFoldDb}, {1000.0, kQuarterDb + kFoldDb}, {440.0, kHalfDb + kFoldDb, false, 0.1, 1},
          {1000.0, kQuarterDb + kFoldDb, false, 0.1, 1}}},
    };
    const auto tone = temp_.path() / "lr.wav";
    ASSERT_EQ(pulse_rig::Run({"sox", "-n", "-r", "48000", "-b", "32", "-e", "floating-point", tone.string(), "synth",
                              std::to_string(kToneSeconds), "sine", "440", "sine", "1000", "remix", "1v0.5", "2v0.25"}),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink.id);
        auto capture = Capture();
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
        const int rate = capture->SampleRate();
        EXPECT_EQ(pulse_rig::Wait(pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", c.sink.id, tone))), 0);
        ASSERT_TRUE(heard.WaitForMore(0.25, rate));
        capture->Stop();
        ExpectLevels(heard.Copy(), rate, c.levels);
    }
}

// A stored application that is not playing: the capture runs on silence without an error. The
// server then crashes (restart requested, the usual failure text while it is down) and comes back;
// started again, the capture hears the application once it plays.
TEST_F(PipeWireAppCaptureTest, AbsentApplicationIsSilenceUntilItPlaysAcrossAServerRestart) {
    auto capture = Capture();
    History quiet;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", quiet.Callback())) << capture->LastError();
    EXPECT_EQ(capture->LastError(), "");
    EXPECT_EQ(capture->DeviceName(), "tone-a");
    const int rate = capture->SampleRate();
    ASSERT_TRUE(WaitUntil([&] { return quiet.Frames() > static_cast<std::size_t>(rate / 2); }, kHangGuard))
        << "the history must move on while the application is absent";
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
    const auto a = Tone("a", kStereo44.rate, {0.5, 0.5}, 440.0, kToneSeconds);
    const pid_t player = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, a));
    EXPECT_TRUE(WaitUntil([&] { return capture->SourcePlaying(); }, kHangGuard)) << "plays, and is said to";
    EXPECT_EQ(pulse_rig::Wait(player), 0);
    ASSERT_TRUE(heard.WaitForMore(0.25, rate));
    capture->Stop();
    ExpectLevels(heard.Copy(), rate, {{440.0, kHalfDb}});
    EXPECT_EQ(capture->DeviceName(), "Tone A");
}

// New streams of the application, one after another: each is heard from (nearly) its first sample,
// and nothing is inserted into or cut out of it. A tone whose amplitude falls linearly tells each
// recorded piece's place in it, so the reading does not depend on when anything ran. Linked as its
// ports appear, a stream loses nothing (0.3 ms read, idle and beside busy processes). The bound
// catches a stream followed late (at the next start, by a periodic look); bench/app_capture_bench
// reports the figures.
TEST_F(PipeWireAppCaptureTest, HearsEachNewStreamFromItsStartWithoutAGap) {
    constexpr double kPeak = 0.8, kSeconds = 0.6;
    const auto burst = temp_.path() / "burst.wav";
    ASSERT_TRUE(app_capture_rig::WriteFallingTone(burst, kStereo44.rate, 440.0, kPeak, kSeconds));
    auto capture = Capture();
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    const int rate = capture->SampleRate();
    ASSERT_TRUE(WaitUntil([&] { return heard.Frames() > 0; }, kHangGuard));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "stream " << round);
        const std::size_t from = heard.Frames();
        ASSERT_EQ(pulse_rig::Wait(pulse_rig::Spawn(pulse_rig::AppPlayer("tone-a", "Tone A", kStereo44.id, burst))), 0);
        ASSERT_TRUE(heard.WaitForMore(0.3, rate));
        const app_capture_rig::BurstReading reading =
            app_capture_rig::ReadBurst(heard.Copy(), from, rate, kPeak, kSeconds);
        ASSERT_TRUE(reading.heard);
        EXPECT_LE(reading.lostStartMs, 100.0);
        EXPECT_LE(reading.insertedMs, 0.0);
        EXPECT_LE(reading.cutMs, 0.0);
    }
    capture->Stop();
}

// The scheduling policy and real-time priority of every thread of this process.
std::vector<std::pair<int, int>> ThreadPolicies() {
    std::vector<std::pair<int, int>> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state is the 3rd field, rt_priority the 40th and policy the 41st.
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (f.size() < 39) continue;
        out.emplace_back(std::stoi(f[38]), std::stoi(f[37]));
    }
    return out;
}

// The thread that links a new stream races the session manager's link to the stream's sink:
// it runs at the lowest real-time priority wherever the process may have one (here, as root or
// with a real-time limit), below PipeWire's audio thread and ahead of every ordinary task.
TEST_F(PipeWireAppCaptureTest, LinksNewStreamsFromAThreadAheadOfOrdinaryTasks) {
    rlimit limit{};
    if (geteuid() != 0 && (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0))
        GTEST_SKIP() << "this process may not run a thread at a real-time priority";
    const auto realTime = [](const std::pair<int, int>& t) { return t.first == SCHED_FIFO || t.first == SCHED_RR; };
    const auto lowest = [&](const std::pair<int, int>& t) { return realTime(t) && t.second == sched_get_priority_min(t.first); };
    const auto before = ThreadPolicies();
    ASSERT_EQ(std::count_if(before.begin(), before.end(), lowest), 0);
    auto capture = Capture();
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "app:tone-a", heard.Callback())) << capture->LastError();
    const auto running = ThreadPolicies();
    EXPECT_EQ(std::count_if(running.begin(), running.end(), lowest), 1);
    // The audio thread keeps its higher priority.
    EXPECT_TRUE(std::any_of(running.begin(), running.end(), [&](const auto& t) { return realTime(t) && !lowest(t); }));
    capture->Stop();
    const auto after = ThreadPolicies();
    EXPECT_EQ(std::count_if(after.begin(), after.end(), lowest), 0);
}

}  // namespace
