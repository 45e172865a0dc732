// The Linux capture backend against a real, private PulseAudio server (scripts/pulse-server): what
// it lists, what it records, its failure texts and when it asks to be restarted.
#include "capture/linux/linux_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using pulse_rig::kMono48;
using pulse_rig::kStereo44;
using pulse_rig::kSurround48;
using pulse_rig::Pactl;
using pulse_rig::WaitUntil;

// What a capture delivered through its callback.
struct Recording {
    std::mutex mutex;
    float peak[2] = {0.0f, 0.0f};
    std::size_t frames = 0;
    std::size_t blocks = 0;
    std::size_t largestBlock = 0;
    std::size_t smallestBlock = SIZE_MAX;
    bool leftEqualsRight = true;

    AudioCallback Callback() {
        return [this](const float* data, std::size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t i = 0; i < n; ++i) {
                peak[0] = std::max(peak[0], std::fabs(data[2 * i]));
                peak[1] = std::max(peak[1], std::fabs(data[2 * i + 1]));
                if (data[2 * i] != data[2 * i + 1]) leftEqualsRight = false;
            }
            frames += n;
            ++blocks;
            largestBlock = std::max(largestBlock, n);
            smallestBlock = std::min(smallestBlock, n);
        };
    }
    std::size_t Blocks() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    std::size_t Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

double Db(float peak) { return 20.0 * std::log10(static_cast<double>(peak)); }

// Clients and record streams of ours the server still knows about.
int OurClients() {
    std::string list;
    Pactl({"list", "clients"}, &list);
    int n = 0;
    for (std::size_t at = list.find("application.name = \"Wavepluck\""); at != std::string::npos;
         at = list.find("application.name = \"Wavepluck\"", at + 1))
        ++n;
    return n;
}
// Record streams of clients (the harness's keep-alive loopbacks have none).
int RecordStreams() {
    std::string list;
    Pactl({"list", "short", "source-outputs"}, &list);
    std::istringstream lines(list);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, source, client;
        fields >> index >> source >> client;
        if (client != "-") ++n;
    }
    return n;
}

// A null sink a test loads for itself; unloaded at the end unless the test unloaded it.
struct TestSink {
    TestSink(const std::string& name, int rate, const std::string& description)
        : module(pulse_rig::LoadNullSink(name, rate, 2, description)) {}
    ~TestSink() { Unload(); }
    bool Unload() {
        const bool ok = module >= 0 && Pactl({"unload-module", std::to_string(module)});
        module = -1;
        return ok;
    }
    int module;
};

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = pulse_rig::MissingServer();
        ASSERT_TRUE(missing.empty()) << missing;
        haveServer_ = true;
    }
    // Never without the private server: pactl would then reach the user's own.
    void TearDown() override {
        if (haveServer_) Pactl({"set-default-sink", kStereo44.id});
    }

    bool haveServer_ = false;
    TempDir temp_;
};

TEST_F(PulseCaptureTest, FreshCaptureIsIdleAndStopIsHarmless) {
    auto capture = CreateLoopbackCapture();
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_FALSE(capture->NeedsRestart());
    EXPECT_EQ(capture->SampleRate(), 48000);
    EXPECT_EQ(capture->DeviceName(), "");
    EXPECT_EQ(capture->LastError(), "");
    capture->Stop();
    capture->Stop();
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_EQ(capture->LastError(), "");
}

TEST_F(PulseCaptureTest, ListsTheServerSinksInOrderWithTheDefaultMarked) {
    auto capture = CreateLoopbackCapture();
    std::vector<AudioEndpointInfo> endpoints = capture->EnumerateEndpoints();
    ASSERT_EQ(endpoints.size(), 3u);
    const pulse_rig::RigSink sinks[] = {kStereo44, kSurround48, kMono48};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(endpoints[i].id, sinks[i].id);
        EXPECT_EQ(endpoints[i].name, sinks[i].description);
        EXPECT_EQ(endpoints[i].isDefault, i == 0) << endpoints[i].id;
    }

    // The same list, made in the background and taken when it has arrived.
    ASSERT_TRUE(Pactl({"set-default-sink", kMono48.id}));
    capture->RequestEndpoints();
    ASSERT_TRUE(WaitUntil([&] { return capture->TakeEndpoints(endpoints); }, 10s));
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_FALSE(endpoints[0].isDefault);
    EXPECT_FALSE(endpoints[1].isDefault);
    EXPECT_TRUE(endpoints[2].isDefault);
    // Listing needs no running capture and starts none.
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_EQ(OurClients(), 0);
}

// Channel 0 of the played file carries 0.5, channel 1 0.25 and every further channel 0.9: the
// callback must see exactly the first two (a mono sink doubled), at the level they were played.
TEST_F(PulseCaptureTest, ToneArrivesAtThePlayedLevelAndTheSinkRate) {
    struct Case {
        pulse_rig::RigSink sink;
        double rightDb;
    };
    const Case cases[] = {{kStereo44, -12.0412}, {kSurround48, -12.0412}, {kMono48, -6.0206}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink.id);
        std::vector<double> gains = {0.5};
        if (c.sink.channels >= 2) gains.push_back(0.25);
        for (int ch = 2; ch < c.sink.channels; ++ch) gains.push_back(0.9);
        const auto tone = temp_.path() / (std::string(c.sink.id) + ".wav");
        ASSERT_TRUE(pulse_rig::WriteTone(tone, c.sink.rate, gains, 0.5));

        auto capture = CreateLoopbackCapture();
        Recording rec;
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, c.sink.id, rec.Callback())) << capture->LastError();
        EXPECT_TRUE(capture->IsRunning());
        EXPECT_EQ(capture->LastError(), "");
        EXPECT_EQ(capture->SampleRate(), c.sink.rate);
        EXPECT_EQ(capture->DeviceName(), c.sink.description);
        ASSERT_TRUE(WaitUntil([&] { return rec.Blocks() > 0; }, 3s));

        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t frames0 = rec.Frames();
        // A WAV file cannot name these channel positions: say them, so nothing is remapped.
        ASSERT_EQ(pulse_rig::Run({"paplay", "-d", c.sink.id, "--channel-map", c.sink.channelMap, tone.string()}), 0);
        // Half a second of the sink's audio more: the tone's end is in by then.
        const std::size_t target = rec.Frames() + static_cast<std::size_t>(c.sink.rate / 2);
        ASSERT_TRUE(WaitUntil([&] { return rec.Frames() >= target; }, 10s));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::size_t frames = rec.Frames() - frames0;
        capture->Stop();

        std::lock_guard<std::mutex> lock(rec.mutex);
        EXPECT_NEAR(Db(rec.peak[0]), -6.0206, 0.05);
        EXPECT_NEAR(Db(rec.peak[1]), c.rightDb, 0.05);
        if (c.sink.channels == 1) {
            EXPECT_TRUE(rec.leftEqualsRight);
        }
        EXPECT_GE(rec.smallestBlock, 1u);
        EXPECT_LE(rec.largestBlock, 16384u);
        // Frames arrive at the sink's rate: a wrong channel count is off by half or more, while a
        // delivery held up on a loaded machine moves this second-long span by a fraction (40%).
        EXPECT_NEAR(static_cast<double>(frames) / seconds, c.sink.rate, 0.4 * c.sink.rate);
    }
}

TEST_F(PulseCaptureTest, UnknownDeviceIdsAreNotAvailable) {
    // An alias the server would resolve and a monitor source are not sinks the user chose.
    const char* ids[] = {"no_such_sink", "@DEFAULT_SINK@", "wavepluck_stereo44.monitor"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        auto capture = CreateLoopbackCapture();
        Recording rec;
        EXPECT_FALSE(pulse_rig::StartSettled(*capture, id, rec.Callback()));
        EXPECT_EQ(capture->LastError(), "Selected output device is not available");
        EXPECT_FALSE(capture->IsRunning());
        EXPECT_FALSE(capture->NeedsRestart());
    }
}

TEST_F(PulseCaptureTest, FailedStartLeavesNothingRunning) {
    auto capture = CreateLoopbackCapture();
    auto first = std::make_shared<Recording>();
    std::weak_ptr<Recording> firstAlive = first;
    AudioCallback record = first->Callback();
    ASSERT_TRUE(
        pulse_rig::StartSettled(*capture, "", [first, record](const float* d, std::size_t n) { record(d, n); }));
    EXPECT_EQ(capture->DeviceName(), kStereo44.description);
    first.reset();
    EXPECT_FALSE(firstAlive.expired());
    EXPECT_EQ(RecordStreams(), 1);

    auto second = std::make_shared<int>(0);
    std::weak_ptr<int> secondAlive = second;
    EXPECT_FALSE(
        pulse_rig::StartSettled(*capture, "no_such_sink", [second](const float*, std::size_t) { ++*second; }));
    second.reset();
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_EQ(capture->LastError(), "Selected output device is not available");
    EXPECT_TRUE(firstAlive.expired()) << "the earlier callback is still held";
    EXPECT_TRUE(secondAlive.expired()) << "the failed attempt's callback is still held";
    EXPECT_EQ(RecordStreams(), 0);
    EXPECT_EQ(OurClients(), 0);

    // The error stays until the next successful start clears it.
    capture->Stop();
    EXPECT_EQ(capture->LastError(), "Selected output device is not available");
    Recording rec;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, kMono48.id, rec.Callback()));
    EXPECT_EQ(capture->LastError(), "");
}

TEST_F(PulseCaptureTest, NoCallbackAfterStopReturns) {
    auto capture = CreateLoopbackCapture();
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    for (int round = 0; round < 5; ++round) {
        auto token = std::make_shared<int>(round);
        std::weak_ptr<int> tokenAlive = token;
        // A slow callback widens the window in which Stop could race it.
        ASSERT_TRUE(pulse_rig::StartSettled(*capture, kSurround48.id, [&, token](const float*, std::size_t) {
            inside = true;
            ++calls;
            std::this_thread::sleep_for(2ms);
            inside = false;
        }));
        token.reset();
        const int before = calls;
        ASSERT_TRUE(WaitUntil([&] { return calls > before + 2; }, 3s));
        capture->Stop();
        EXPECT_FALSE(inside) << "the callback runs after Stop returned";
        const int atStop = calls;
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(calls, atStop);
        EXPECT_TRUE(tokenAlive.expired()) << "Stop keeps the callback";
        EXPECT_FALSE(capture->IsRunning());
    }
}

TEST_F(PulseCaptureTest, DefaultSinkChangeRaisesRequestOnlyWhenFollowingIt) {
    auto following = CreateLoopbackCapture();
    auto pinned = CreateLoopbackCapture();
    Recording a, b;
    ASSERT_TRUE(pulse_rig::StartSettled(*following, "", a.Callback())) << following->LastError();
    ASSERT_TRUE(pulse_rig::StartSettled(*pinned, kStereo44.id, b.Callback())) << pinned->LastError();
    EXPECT_EQ(following->DeviceName(), kStereo44.description);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(following->NeedsRestart());

    ASSERT_TRUE(Pactl({"set-default-sink", kSurround48.id}));
    EXPECT_TRUE(WaitUntil([&] { return following->NeedsRestart(); }, 3s));
    EXPECT_TRUE(following->IsRunning());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(pinned->NeedsRestart());

    // The restart follows the new default and clears the request.
    ASSERT_TRUE(pulse_rig::StartSettled(*following, "", a.Callback()));
    EXPECT_FALSE(following->NeedsRestart());
    EXPECT_EQ(following->DeviceName(), kSurround48.description);
    EXPECT_EQ(following->SampleRate(), 48000);
}

TEST_F(PulseCaptureTest, RemovedSinkRaisesRequest) {
    TestSink gone("wavepluck_test_gone", 48000, "Going away");
    ASSERT_GE(gone.module, 0);
    auto capture = CreateLoopbackCapture();
    Recording rec;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "wavepluck_test_gone", rec.Callback())) << capture->LastError();
    EXPECT_EQ(capture->DeviceName(), "Going away");
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(capture->NeedsRestart());

    ASSERT_TRUE(gone.Unload());
    EXPECT_TRUE(WaitUntil([&] { return capture->NeedsRestart(); }, 3s));
    EXPECT_TRUE(capture->IsRunning()) << "running until the owner restarts";
    EXPECT_FALSE(pulse_rig::StartSettled(*capture, "wavepluck_test_gone", rec.Callback()));
    EXPECT_EQ(capture->LastError(), "Selected output device is not available");
    EXPECT_FALSE(capture->NeedsRestart());
}

// A null sink changes its rate only while nothing runs on it, so the sink is suspended while a
// 48 kHz stream arrives, and resumed at the new rate.
TEST_F(PulseCaptureTest, SinkRateChangeRaisesRequest) {
    const std::string sink = "wavepluck_test_rate";
    TestSink changer(sink, 44100, "Rate changer");
    ASSERT_GE(changer.module, 0);
    const auto tone = temp_.path() / "tone48.wav";
    ASSERT_TRUE(pulse_rig::WriteTone(tone, 48000, {0.5, 0.5}, 0.3));

    auto capture = CreateLoopbackCapture();
    Recording rec;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, sink, rec.Callback())) << capture->LastError();
    EXPECT_EQ(capture->SampleRate(), 44100);
    ASSERT_TRUE(Pactl({"suspend-sink", sink, "1"}));
    const pid_t player = pulse_rig::Spawn({"paplay", "-d", sink, tone.string()});
    ASSERT_GT(player, 0);
    EXPECT_TRUE(WaitUntil([&] { return pulse_rig::SinkRate(sink) == 48000; }, 3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(capture->NeedsRestart()) << "a suspension alone is no reason to restart";
    ASSERT_TRUE(Pactl({"suspend-sink", sink, "0"}));

    EXPECT_TRUE(WaitUntil([&] { return capture->NeedsRestart(); }, 3s));
    EXPECT_EQ(pulse_rig::Wait(player), 0);
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, sink, rec.Callback())) << capture->LastError();
    EXPECT_EQ(capture->SampleRate(), 48000);
}

TEST_F(PulseCaptureTest, AbsentServerFailsWithItsText) {
    LinuxCaptureOptions options;
    options.pulseServer = "unix:" + (temp_.path() / "no-server").string();
    auto capture = CreateLinuxCapture(options);
    Recording rec;
    EXPECT_FALSE(pulse_rig::StartSettled(*capture, "", rec.Callback()));
    EXPECT_EQ(capture->LastError(), "Connecting to the sound server failed (Connection refused)");
    EXPECT_EQ(capture->LastFailure(), CaptureFailure::ServerUnreachable);
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_FALSE(capture->NeedsRestart());
    EXPECT_TRUE(capture->EnumerateEndpoints().empty());
}

// A socket that accepts connections but never answers (a stopped server does the same): Start does
// not wait for it, for a device or an application alike, but leaves the start going on, which gives
// up after the default 2 s with the step's text. The source list is asked for without waiting too,
// and arrives (empty) once its own attempt has given up.
TEST_F(PulseCaptureTest, SilentServerIsNotWaitedForAndTheStartTimesOut) {
    const std::string path = (temp_.path() / "silent").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 8), 0);

    LinuxCaptureOptions options;
    options.pulseServer = "unix:" + path;
    for (const std::string id : {"", "app:wavepluck-test-player"}) {
        SCOPED_TRACE(id.empty() ? "the default device" : "an application");
        auto capture = CreateLinuxCapture(options);
        Recording rec;
        EXPECT_FALSE(capture->Start(id, rec.Callback()));
        EXPECT_TRUE(capture->IsStarting()) << "Start waited for a server that does not answer";
        EXPECT_FALSE(capture->IsRunning());
        EXPECT_EQ(capture->LastError(), "") << "no outcome yet";
        // Generous bounds: this guards against a hang, it is no speed measurement.
        EXPECT_TRUE(WaitUntil([&] { return !capture->IsStarting(); }, 10s));
        EXPECT_EQ(capture->LastError(), "Connecting to the sound server failed (Timeout)");
        EXPECT_FALSE(capture->IsRunning());
        EXPECT_FALSE(capture->NeedsRestart());

        // Stop gives up a start under way; the last outcome's text stays.
        EXPECT_FALSE(capture->Start(id, rec.Callback()));
        EXPECT_TRUE(capture->IsStarting());
        capture->Stop();
        EXPECT_FALSE(capture->IsStarting());
        EXPECT_FALSE(capture->IsRunning());
        EXPECT_EQ(capture->LastError(), "Connecting to the sound server failed (Timeout)");
    }

    // The list the user asked for last stays until the new one has arrived.
    auto capture = CreateLinuxCapture(options);
    std::vector<AudioEndpointInfo> list = {{"earlier", "Earlier", true}};
    capture->RequestEndpoints();
    EXPECT_FALSE(capture->TakeEndpoints(list)) << "the list was made while the caller waited";
    capture->RequestEndpoints();  // answered by the listing under way
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return capture->TakeEndpoints(list); }, 10s));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(capture->TakeEndpoints(list)) << "one answer per listing";

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture->EnumerateEndpoints().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    close(fd);
}

// These change the whole server (crash it, empty it) and bring it back through the harness.
class PulseServerControlTest : public PulseCaptureTest {
protected:
    void SetUp() override {
        PulseCaptureTest::SetUp();
        ASSERT_NE(std::getenv("WAVEPLUCK_PULSE_CTL"), nullptr) << "run through scripts/pulse-server run";
        ASSERT_NE(std::getenv("WAVEPLUCK_PULSE_DIR"), nullptr) << "run through scripts/pulse-server run";
    }
    // Whatever a test did, the next one finds the server as the harness made it.
    void TearDown() override {
        if (haveServer_ && pulse_rig::SinkRate(kMono48.id) == 0) {
            pulse_rig::ServerControl("kill");
            EXPECT_TRUE(pulse_rig::ServerControl("start"));
        }
        PulseCaptureTest::TearDown();
    }
};

TEST_F(PulseServerControlTest, ServerCrashRaisesRequestAndItsReturnAllowsStart) {
    auto capture = CreateLoopbackCapture();
    Recording rec;
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "", rec.Callback())) << capture->LastError();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(capture->NeedsRestart());

    ASSERT_TRUE(pulse_rig::ServerControl("kill"));
    EXPECT_TRUE(WaitUntil([&] { return capture->NeedsRestart(); }, 3s));
    EXPECT_TRUE(capture->IsRunning());

    EXPECT_FALSE(pulse_rig::StartSettled(*capture, "", rec.Callback()));
    EXPECT_EQ(capture->LastError(), "Connecting to the sound server failed (Connection refused)");
    EXPECT_EQ(capture->LastFailure(), CaptureFailure::ServerUnreachable);
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_FALSE(capture->NeedsRestart());

    ASSERT_TRUE(pulse_rig::ServerControl("start"));
    const std::size_t before = rec.Blocks();
    ASSERT_TRUE(pulse_rig::StartSettled(*capture, "", rec.Callback())) << capture->LastError();
    EXPECT_EQ(capture->LastError(), "");
    EXPECT_EQ(capture->DeviceName(), kStereo44.description);
    EXPECT_TRUE(WaitUntil([&] { return rec.Blocks() > before; }, 3s));
}

TEST_F(PulseServerControlTest, ServerWithoutSinksHasNoDefaultDevice) {
    ASSERT_TRUE(Pactl({"unload-module", "module-null-sink"}));
    ASSERT_EQ(pulse_rig::SinkRate(kStereo44.id), 0);
    auto capture = CreateLoopbackCapture();
    Recording rec;
    EXPECT_TRUE(capture->EnumerateEndpoints().empty());
    EXPECT_FALSE(pulse_rig::StartSettled(*capture, "", rec.Callback()));
    EXPECT_EQ(capture->LastError(), "No audio output device found");
    EXPECT_EQ(capture->LastFailure(), CaptureFailure::DeviceGone);
    EXPECT_FALSE(pulse_rig::StartSettled(*capture, kStereo44.id, rec.Callback()));
    EXPECT_EQ(capture->LastError(), "Selected output device is not available");
    EXPECT_EQ(capture->LastFailure(), CaptureFailure::DeviceGone);
    EXPECT_FALSE(capture->IsRunning());
}

}  // namespace
