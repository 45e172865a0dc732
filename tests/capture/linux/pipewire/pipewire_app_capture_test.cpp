// Recording one application through PipeWire's own API, on the private PipeWire of
// scripts/pipewire-server: only its streams are heard, all of them at their levels, on any sink and
// across moves between sinks (the servers stay up); its own left and right whatever the sink's
// layout; an absent application is silence; a new stream is heard from its start without a gap;
// a server restart asks for a restart. JACK programs (on PipeWire's JACK) are heard by what they
// send to output devices, and native streams whose nodes name no application by their clients;
// each program is listed once under its own name; a large graph and a burst of new streams stay
// inside the real-time time limit. The question which server runs, and the choice made by it, are
// also put to PulseAudio (scripts/pulse-server runs those cases alone).
#include "capture/linux/sound_server_probe.h"
#include "capture/linux/linux_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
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

#include "capture/app_source.h"
#include "tests/capture/linux/pipewire/app_capture_rig.h"
#include "tests/capture/linux/pipewire/pipewire_programs.h"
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
using pipewire_programs::LineProgram;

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
    EXPECT_EQ(list[3].id, "app:tone-a/Tone A") << "its binary, then the name it is shown by";
    EXPECT_EQ(list[3].name, "Tone A");
    EXPECT_TRUE(list[3].isApplication);
    EXPECT_EQ(list[4].id, "app:tone-b/Tone B");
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

namespace {

// Links a JACK client's port to a rig sink's playback port of `channel`, as jack_connect would.
bool Connect(LineProgram& jack, const std::string& port, const pulse_rig::RigSink& sink, const std::string& channel,
             const char* command = "connect") {
    const std::string device = pipewire_programs::JackPlayback(jack, sink, channel);
    return !device.empty() && jack.Command(std::string(command) + " " + port + " " + device);
}

const std::string kJackId = std::string(kApplicationIdPrefix) + pipewire_programs::kJackToneBinary;

// A JACK program with 1, 2 or 8 outputs (or a master pair and a click), each its own tone, linked
// to the sinks as jack_connect would, while another program plays: each of our channels holds the
// tones of the ports linked to that channel of a device, and nothing else.
TEST_F(PipeWireAppCaptureTest, RecordsWhatAJackProgramSendsToOutputDevices) {
    struct Link {
        const char* port;
        pulse_rig::RigSink sink;
        const char* channel;
    };
    struct Case {
        const char* what;
        std::vector<std::string> ports;
        std::vector<Link> links;
        std::vector<Expected> levels;
    };
    const double kOther = 1000.0;  // the other program's tone: in no channel
    const Case cases[] = {
        {"one output to a mono device",
         {"out_1=440:0.5"},
         {{"out_1", kMono48, "MONO"}},
         {{440.0, kHalfDb}, {440.0, kHalfDb, false, 0.1, 1}, {kOther, kHalfDb - 60.0, true}}},
        {"two outputs to left and right",
         {"out_1=440:0.5", "out_2=660:0.25"},
         {{"out_1", kStereo44, "FL"}, {"out_2", kStereo44, "FR"}},
         {{440.0, kHalfDb}, {660.0, kHalfDb - 60.0, true}, {660.0, kQuarterDb, false, 0.1, 1},
          {440.0, kHalfDb - 60.0, true, 0.1, 1}, {kOther, kHalfDb - 60.0, true}, {kOther, kHalfDb - 60.0, true, 0.1, 1}}},
        {"eight outputs: front pair, the rear and centre channels, two linked nowhere",
         {"out_1=440:0.5", "out_2=660:0.5", "out_3=1300:0.5", "out_4=1600:0.5", "out_5=1900:0.5", "out_6=2200:0.5",
          "out_7=2500:0.5", "out_8=2800:0.5"},
         {{"out_1", kSurround48, "FL"}, {"out_2", kSurround48, "FR"}, {"out_3", kSurround48, "RL"},
          {"out_4", kSurround48, "RR"}, {"out_5", kSurround48, "FC"}, {"out_6", kSurround48, "LFE"}},
         {{440.0, kHalfDb}, {660.0, kHalfDb, false, 0.1, 1}, {660.0, kHalfDb - 60.0, true},
          {440.0, kHalfDb - 60.0, true, 0.1, 1}, {1300.0, kHalfDb - 60.0, true}, {1600.0, kHalfDb - 60.0, true, 0.1, 1},
          {1900.0, kHalfDb - 60.0, true}, {2200.0, kHalfDb - 60.0, true, 0.1, 1}, {2500.0, kHalfDb - 60.0, true},
          {2800.0, kHalfDb - 60.0, true, 0.1, 1}}},
        {"a master pair to the sink, a click linked nowhere",
         {"master_1=440:0.5", "master_2=660:0.5", "click=1300:0.5"},
         {{"master_1", kStereo44, "FL"}, {"master_2", kStereo44, "FR"}},
         {{440.0, kHalfDb}, {660.0, kHalfDb, false, 0.1, 1}, {1300.0, kHalfDb - 60.0, true},
          {1300.0, kHalfDb - 60.0, true, 0.1, 1}}},
    };
    const auto other = Tone("other", kStereo44.rate, {0.5, 0.5}, kOther, 4.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto capture = Capture();
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, kJackId, heard.Callback())) << capture->LastError();
        const int rate = capture->SampleRate();
        const pid_t player = pulse_rig::Spawn(pulse_rig::AppPlayer("tone-b", "Tone B", kStereo44.id, other));
        LineProgram jack;
        ASSERT_TRUE(jack.Start(pipewire_programs::JackToneClient("tone-jack", c.ports)));
        ASSERT_TRUE(jack.WaitFor("ready")) << "no JACK client on PipeWire's JACK";
        const std::size_t linkedAt = heard.Frames();
        for (const Link& link : c.links) ASSERT_TRUE(Connect(jack, link.port, link.sink, link.channel)) << link.port;
        EXPECT_TRUE(WaitUntil([&] { return capture->SourcePlaying(); }, kHangGuard)) << "plays, and is said to";
        ASSERT_TRUE(heard.WaitForMore(0.5, rate));
        EXPECT_EQ(capture->DeviceName(), "tone-jack") << "named by its JACK name";
        capture->Stop();
        jack.Finish();
        kill(player, SIGTERM);
        pulse_rig::Wait(player);
        ExpectLevels(heard.CopyFrom(linkedAt), rate, c.levels);
    }
}

// The JACK program is re-linked from one sink to another: still recorded; then linked to nothing:
// silence, and not said to play.
TEST_F(PipeWireAppCaptureTest, FollowsAJackProgramsLinksToAnotherSinkAndToNowhere) {
    auto capture = Capture();
    History heard;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, kJackId, heard.Callback())) << capture->LastError();
    const int rate = capture->SampleRate();
    LineProgram jack;
    ASSERT_TRUE(jack.Start(pipewire_programs::JackToneClient("tone-jack", {"out_1=440:0.5", "out_2=660:0.5"})));
    ASSERT_TRUE(jack.WaitFor("ready"));
    EXPECT_FALSE(capture->SourcePlaying()) << "linked to no device yet";
    ASSERT_TRUE(Connect(jack, "out_1", kStereo44, "FL"));
    ASSERT_TRUE(Connect(jack, "out_2", kStereo44, "FR"));
    ASSERT_TRUE(heard.WaitForMore(0.3, rate));
    const std::vector<Expected> both = {{440.0, kHalfDb}, {660.0, kHalfDb, false, 0.1, 1},
                                        {660.0, kHalfDb - 60.0, true}, {440.0, kHalfDb - 60.0, true, 0.1, 1}};
    {
        SCOPED_TRACE("on the stereo sink");
        ExpectLevels(heard.Copy(), rate, both);
    }

    ASSERT_TRUE(Connect(jack, "out_1", kStereo44, "FL", "disconnect"));
    ASSERT_TRUE(Connect(jack, "out_2", kStereo44, "FR", "disconnect"));
    ASSERT_TRUE(Connect(jack, "out_1", kSurround48, "FL"));
    ASSERT_TRUE(Connect(jack, "out_2", kSurround48, "FR"));
    const std::size_t movedAt = heard.Frames();
    ASSERT_TRUE(heard.WaitForMore(0.3, rate));
    {
        SCOPED_TRACE("re-linked to the surround sink");
        ExpectLevels(heard.CopyFrom(movedAt), rate, both);
    }
    EXPECT_TRUE(capture->SourcePlaying());

    ASSERT_TRUE(Connect(jack, "out_1", kSurround48, "FL", "disconnect"));
    ASSERT_TRUE(Connect(jack, "out_2", kSurround48, "FR", "disconnect"));
    EXPECT_TRUE(WaitUntil([&] { return !capture->SourcePlaying(); }, kHangGuard)) << "linked to nothing";
    ASSERT_TRUE(heard.WaitForMore(0.1, rate));  // what was under way when the links went
    const std::size_t silentAt = heard.Frames();
    ASSERT_TRUE(heard.WaitForMore(0.3, rate));
    const std::vector<float> silence = heard.CopyFrom(silentAt);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(capture->IsRunning());
    capture->Stop();
}

// A native stream whose node names no application (the client has the names, as with GStreamer's
// pipewiresink), and a program that plays through pulse and JACK at once: each heard whole.
TEST_F(PipeWireAppCaptureTest, RecordsStreamsOwnedByTheirClientAndProgramsOnPulseAndJackAtOnce) {
    {
        SCOPED_TRACE("a stream owned by its client");
        auto capture = Capture();
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, std::string(kApplicationIdPrefix) +
                                                          pipewire_programs::kToneStreamBinary,
                                            heard.Callback()))
            << capture->LastError();
        const int rate = capture->SampleRate();
        EXPECT_EQ(pulse_rig::Wait(pulse_rig::Spawn(pipewire_programs::ToneStream(kStereo44.id, 440.0, 0.5, 1.0))), 0);
        ASSERT_TRUE(heard.WaitForMore(0.25, rate));
        capture->Stop();
        ExpectLevels(heard.Copy(), rate, {{440.0, kHalfDb}, {440.0, kHalfDb, false, 0.1, 1}});
        EXPECT_EQ(capture->DeviceName(), pipewire_programs::kToneStreamBinary);
    }
    {
        SCOPED_TRACE("one program on pulse and JACK");
        const auto pulseTone = Tone("pulse", kStereo44.rate, {0.25, 0.25}, 1000.0, kToneSeconds);
        auto capture = Capture();
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, kJackId, heard.Callback())) << capture->LastError();
        const int rate = capture->SampleRate();
        LineProgram jack;
        ASSERT_TRUE(jack.Start(pipewire_programs::JackToneClient("tone-jack", {"out_1=440:0.5"})));
        ASSERT_TRUE(jack.WaitFor("ready"));
        ASSERT_TRUE(Connect(jack, "out_1", kStereo44, "FL"));
        ASSERT_TRUE(Connect(jack, "out_1", kStereo44, "FR"));
        // The same process's pulse stream: its binary is the JACK client's.
        EXPECT_EQ(pulse_rig::Wait(pulse_rig::Spawn(
                      pulse_rig::AppPlayer(pipewire_programs::kJackToneBinary, "Tone A", kStereo44.id, pulseTone))),
                  0);
        ASSERT_TRUE(heard.WaitForMore(0.25, rate));
        capture->Stop();
        ExpectLevels(heard.Copy(), rate,
                     {{440.0, kHalfDb}, {1000.0, kQuarterDb}, {440.0, kHalfDb, false, 0.1, 1},
                      {1000.0, kQuarterDb, false, 0.1, 1}});
    }
}

// The listing shows each program once, under its own name, with an id that names it: a pulse
// client (paplay, whose binary is pacat's), a program through the ALSA plug-in (the properties the
// plug-in gives; named by its menu entry, the rig's menu/), a JACK client, a native stream named only by its client, and one binary with two
// streams under two names (pw-play and pw-cat). The paplay entry's id and the id stored before for
// it both record it.
TEST_F(PipeWireAppCaptureTest, ListsEachProgramOnceUnderItsOwnName) {
    const auto tone = Tone("t", 48000, {0.1, 0.1}, 440.0, 6.0);
    LineProgram jack;
    ASSERT_TRUE(jack.Start(pipewire_programs::JackToneClient("tone-jack", {"out_1=440:0.1"})));
    ASSERT_TRUE(jack.WaitFor("ready"));
    const std::vector<pid_t> players = {
        pulse_rig::Spawn({"paplay", "-d", kStereo44.id, tone.string()}),
        pulse_rig::Spawn({"paplay", "--property=application.name=ALSA plug-in [audacity]",
                          "--property=application.process.binary=audacity", "-d", kStereo44.id, tone.string()}),
        pulse_rig::Spawn(pipewire_programs::ToneStream(kStereo44.id, 440.0, 0.1, 6.0)),
        pulse_rig::Spawn({"pw-play", tone.string()}),
        pulse_rig::Spawn({"pw-cat", "-p", tone.string()}),
    };
    struct Entry {
        std::string name;
        std::string id;
        bool operator==(const Entry&) const = default;
    };
    const std::vector<Entry> expected = {
        {"Audacity", "app:audacity/Audacity"},
        {"paplay", "app:pacat/paplay"},
        {"pw-cat", "app:pw-cat"},
        {"pw_tone_stream", "app:pw_tone_stream"},
        {"tone-jack", "app:jack_tone_client/tone-jack"},
    };
    auto capture = Capture();
    std::vector<Entry> listed;
    WaitUntil(
        [&] {
            listed.clear();
            for (const AudioEndpointInfo& e : capture->EnumerateEndpoints())
                if (e.isApplication) listed.push_back({e.name, e.id});
            return listed == expected;
        },
        kHangGuard);
    EXPECT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < std::min(listed.size(), expected.size()); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].name);
        EXPECT_EQ(listed[i].id, expected[i].id);
    }
    for (const std::string id : {"app:pacat/paplay", "app:pacat"}) {
        SCOPED_TRACE(id);
        History heard;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, id, heard.Callback())) << capture->LastError();
        ASSERT_TRUE(heard.WaitForMore(0.3, capture->SampleRate()));
        EXPECT_EQ(capture->DeviceName(), "paplay");
        capture->Stop();
        ExpectLevels(heard.Copy(), capture->SampleRate(), {{440.0, -20.0}});
    }
    for (pid_t p : players) {
        kill(p, SIGTERM);
        pulse_rig::Wait(p);
    }
}

// The loop thread's limit as RTKit sets it (soft here, so that going past it is a signal counted
// rather than the end of the process), for one test.
class RealTimeLimit {
public:
    RealTimeLimit() {
        getrlimit(RLIMIT_RTTIME, &saved_);
        struct sigaction action {};
        action.sa_handler = [](int) { ++signals_; };
        sigaction(SIGXCPU, &action, &savedAction_);
        const rlimit limit{200000, RLIM_INFINITY};  // microseconds
        set_ = setrlimit(RLIMIT_RTTIME, &limit) == 0;
        signals_ = 0;
    }
    ~RealTimeLimit() {
        setrlimit(RLIMIT_RTTIME, &saved_);
        sigaction(SIGXCPU, &savedAction_, nullptr);
    }
    bool Set() const { return set_; }
    int Signals() const { return signals_; }

private:
    static inline std::atomic<int> signals_{0};
    rlimit saved_{};
    struct sigaction savedAction_ {};
    bool set_ = false;
};

// A large graph to list at the start (500 JACK programs' nodes, ten of them linked to the surround
// sink; the others never run, as a large session at rest) and then a burst of 100 new outputs (100
// nodes, their ports and their links to the stereo sink in one go), all of the chosen program, with
// the real-time time limit at 200 ms: no SIGXCPU, and every port that plays is linked (nothing
// missed). The burst is made of JACK programs' nodes rather than playback streams so that it comes
// at once: 100 new streams wait for the session manager, which under two busy loops left up to 29
// of them unlinked for minutes.
TEST_F(PipeWireAppCaptureTest, TakesALargeGraphAndABurstOfOutputsInsideTheRealTimeLimit) {
    RealTimeLimit limit;
    ASSERT_TRUE(limit.Set());
    constexpr int kPrograms = 500, kLinked = 10, kBurst = 100;
    constexpr auto kLongHangGuard = 60s;  // a graph of 600 nodes settles in seconds on a loaded machine
    LineProgram programs;
    ASSERT_TRUE(programs.Start(pipewire_programs::Crowd(kPrograms, kSurround48.id, kLinked)));
    ASSERT_TRUE(programs.WaitFor("ready", kLongHangGuard));

    // The session manager takes seconds over 500 new nodes, and our stream waits for it.
    LinuxCaptureOptions options = app_capture_rig::Options(AppPath::PipeWire);
    options.answerTimeout = kLongHangGuard;
    auto capture = CreateLinuxCapture(options);
    History heard;
    capture->Start(std::string(kApplicationIdPrefix) + pipewire_programs::kCrowdBinary, heard.Callback());
    WaitUntil([&] { return !capture->IsStarting(); }, kLongHangGuard);
    ASSERT_TRUE(capture->IsRunning()) << capture->LastError();
    const auto allRecorded = [&](int ports) {
        return WaitUntil(
            [&] {
                const auto linked = pipewire_programs::DeviceLinkedPorts("crowd-");
                return linked.ports == ports && linked.unrecorded == 0;
            },
            kLongHangGuard);
    };
    const auto state = [] {
        const auto linked = pipewire_programs::DeviceLinkedPorts("crowd-");
        return std::to_string(linked.ports) + " ports linked to devices, " + std::to_string(linked.unrecorded) +
               " of them not recorded";
    };
    EXPECT_TRUE(allRecorded(2 * kLinked)) << state() << " after the first listing";

    LineProgram burst;
    ASSERT_TRUE(burst.Start(pipewire_programs::Crowd(kBurst, kStereo44.id, kBurst)));
    ASSERT_TRUE(burst.WaitFor("ready", kLongHangGuard));
    EXPECT_TRUE(allRecorded(2 * (kLinked + kBurst))) << state() << " after the burst";
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_FALSE(capture->NeedsRestart()) << capture->LastError();
    EXPECT_TRUE(capture->SourcePlaying());
    capture->Stop();
    EXPECT_EQ(limit.Signals(), 0) << "the loop thread ran past the real-time time limit";
}

}  // namespace
