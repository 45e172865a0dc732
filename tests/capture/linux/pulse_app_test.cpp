// The application driven headless with the real Linux backend on the private sound server: what a
// player plays ends up in the history the waveform draws.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "capture/loopback_capture.h"
#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/support/fake_platform.h"
#include "tests/support/app_fixture.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

float ViewPeak(App& app, int channel) {
    float peak = 0.0f;
    for (const float v : ViewLane(app, channel)) peak = std::max(peak, std::fabs(v));
    return peak;
}

TEST(PulseApp, PlayedToneShowsInTheView) {
    const std::string missing = pulse_rig::MissingServer();
    ASSERT_TRUE(missing.empty()) << missing;
    // The backend itself, not the test double: it sees the private server's sinks.
    ASSERT_FALSE(CreateLoopbackCapture()->EnumerateEndpoints().empty());

    TempDir home;
    ScopedHome scopedHome(home.path());
    fake_platform::Reset();
    const auto tone = home.path() / "tone.wav";
    ASSERT_TRUE(pulse_rig::WriteTone(tone, pulse_rig::kStereo44.rate, {0.5, 0.25}, 0.5));

    HeadlessUi ui;
    App app;
    ui.BuildFonts(app);
    app.Init(AppHost{&CreateLoopbackCapture});  // follows the default output: the private server's 44.1 kHz stereo sink
    // A start may go on past Init's moment of waiting; frames take its outcome.
    ASSERT_TRUE(pulse_rig::WaitUntil([&] {
        ui.Frame(app);
        return !app.captureStarting;
    }, 10s));
    ASSERT_TRUE(app.capture->IsRunning()) << app.capture->LastError();
    EXPECT_EQ(app.capture->DeviceName(), pulse_rig::kStereo44.description);
    EXPECT_EQ(app.capture->SampleRate(), 44100);

    const auto runFramesFor = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            ui.Frame(app);
            std::this_thread::sleep_for(16ms);
        }
    };
    runFramesFor(300ms);
    const int64_t headBefore = app.headFrame;
    EXPECT_LT(ViewPeak(app, 0), 0.01f) << "the history holds sound before anything played";

    const pid_t player = pulse_rig::Spawn({"paplay", "-d", pulse_rig::kStereo44.id, tone.string()});
    ASSERT_GT(player, 0);
    EXPECT_EQ(pulse_rig::Wait(player), 0);
    // The tone's end reaches the view a few blocks after the player has drained; frames run until
    // the view holds all of it (its right channel is the quieter one). The view spans seconds, so
    // a slow delivery does not scroll the tone out meanwhile.
    const auto heardAll = [&] {
        ui.Frame(app);
        return app.headFrame > headBefore + 44100 / 2 && ViewPeak(app, 1) > 0.2f;
    };
    EXPECT_TRUE(pulse_rig::WaitUntil(heardAll, 10s)) << "the tone never reached the view";

    EXPECT_EQ(app.view.sampleRate, 44100);
    EXPECT_GT(app.headFrame, headBefore + 44100 / 2);
    EXPECT_NEAR(20.0 * std::log10(ViewPeak(app, 0)), -6.0206, 0.05);
    EXPECT_NEAR(20.0 * std::log10(ViewPeak(app, 1)), -12.0412, 0.05);
    app.Shutdown();
    EXPECT_FALSE(app.capture->IsRunning());
}

// A sound server that accepts connections but never answers (stopped with SIGSTOP): no frame, nor
// Init, waits on it, whether it starts a device or an application or lists the sources for the open
// settings; the top bar gets the step's text, and once the server runs again the capture starts by
// itself and the list arrives.
TEST(PulseApp, FrozenServerNeverHoldsAFrameAndCaptureStartsWhenItThaws) {
    using Clock = std::chrono::steady_clock;
    const std::string missing = pulse_rig::MissingServer();
    ASSERT_TRUE(missing.empty()) << missing;
    TempDir home;
    ScopedHome scopedHome(home.path());
    fake_platform::Reset();

    ASSERT_TRUE(pulse_rig::ServerControl("freeze"));
    struct Thaw {
        bool done = false;
        void operator()() {
            if (!done) {
                EXPECT_TRUE(pulse_rig::ServerControl("thaw"));
            }
            done = true;
        }
        // A server stopped for seconds comes back with its sinks' timing upset: later tests get a
        // fresh one.
        ~Thaw() {
            (*this)();
            EXPECT_TRUE(pulse_rig::ServerControl("stop") && pulse_rig::ServerControl("start"));
        }
    } thaw;

    HeadlessUi ui;
    App app;
    ui.BuildFonts(app);
    Clock::duration longest{};
    auto last = Clock::now();
    app.Init(AppHost{&CreateLoopbackCapture});
    longest = Clock::now() - last;
    app.openSettingsRequested = true;  // lists the sources at once, then every second
    const auto frame = [&] {
        std::this_thread::sleep_for(16ms);
        const auto t0 = Clock::now();
        ui.Frame(app, std::chrono::duration<double>(t0 - last).count());
        longest = std::max(longest, Clock::now() - t0);
        last = t0;
    };

    // Past the first attempt's 2 s timeout and into the retry.
    for (const auto end = Clock::now() + 5s; Clock::now() < end;) frame();
    // A frame held by the server waits out the 2 s connection timeout; a frame on a loaded machine
    // takes a small part of that. 1.5 s tells the two apart with room on both sides.
    constexpr auto kHeldFrame = 1500ms;
    EXPECT_LT(longest, kHeldFrame) << "a frame waited on the server";
    EXPECT_EQ(app.captureError, "Connecting to the sound server failed (Timeout)");
    EXPECT_FALSE(app.capture->IsRunning());

    // An application chosen meanwhile: its start goes on in the background and gives up the same
    // way. The error text is the first attempt's already, so the start's own end is what shows it.
    const auto t0 = Clock::now();
    app.settings.deviceId = "app:wavepluck-test-player";
    app.RestartCapture();
    longest = std::max(longest, Clock::now() - t0);
    ASSERT_TRUE(app.captureStarting) << "the application's start did not wait for the server";
    // The timeout is 2 s; the deadline only keeps a start that never ends from running on.
    for (const auto end = Clock::now() + 10s; Clock::now() < end && app.captureStarting;) frame();
    EXPECT_FALSE(app.captureStarting) << "the application's start never gave up";
    EXPECT_LT(longest, kHeldFrame) << "a frame waited on the server";
    EXPECT_EQ(app.captureError, "Connecting to the sound server failed (Timeout)");
    EXPECT_FALSE(app.capture->IsRunning());
    EXPECT_TRUE(app.endpoints.empty()) << "a list from a stopped server";

    thaw();
    // Until a frame has taken the start's outcome and the list has arrived.
    const auto settled = [&] {
        return !app.captureStarting && app.capture->IsRunning() && !app.endpoints.empty();
    };
    for (const auto end = Clock::now() + 10s; Clock::now() < end && !settled();) frame();
    EXPECT_TRUE(app.capture->IsRunning()) << app.captureError;
    EXPECT_EQ(app.captureError, "");
    EXPECT_EQ(app.captureName, "wavepluck-test-player");
    EXPECT_EQ(app.ring.sampleRate, 44100);
    ASSERT_FALSE(app.endpoints.empty());
    EXPECT_EQ(app.endpoints.front().id, pulse_rig::kStereo44.id);
    app.Shutdown();
}

}  // namespace
