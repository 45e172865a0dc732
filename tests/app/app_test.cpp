// The application core: capture supervision, the frame's layout, meter ballistics, pause,
// select-all and the keyboard shortcuts.
#include <cmath>
#include <memory>

#include <imgui.h>

#include "app/palette.h"
#include "tests/support/app_fixture.h"

namespace {

class AppCoreTest : public AppFixture {};

TEST_F(AppCoreTest, FirstFailedStartShowsSilentHistoryAndRetriesEveryTwoSeconds) {
    FakeCapture::onCreate = [](FakeCapture& c) {
        c.startSucceeds = false;
        c.rate = 44100;
    };
    Start();
    EXPECT_EQ(capture->startCalls, 1);
    EXPECT_EQ(app.ring.sampleRate, 48000);
    EXPECT_EQ(app.ring.buffer.left.count, 6 * 48000);

    ui.Frames(app, 119, 1.0 / 60.0);  // just under 2 s of UI time
    EXPECT_EQ(capture->startCalls, 1);
    ui.Frames(app, 3, 1.0 / 60.0);
    EXPECT_EQ(capture->startCalls, 2);
    EXPECT_EQ(app.view.count, 6 * 48000) << "the silent history is drawn";

    // The source comes back: the next retry configures the ring at its own rate.
    capture->startSucceeds = true;
    ui.Frames(app, 130, 1.0 / 60.0);
    EXPECT_EQ(capture->startCalls, 3);
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_EQ(app.ring.sampleRate, 44100);

    // A later failure keeps the last history instead of resetting to 48 kHz.
    capture->startSucceeds = false;
    capture->restartRequested = true;
    ui.Frame(app);
    EXPECT_EQ(capture->startCalls, 4);
    EXPECT_EQ(app.ring.sampleRate, 44100);
}

// A source that leaves its start to finish in the background (a sound server that does not
// answer): no second attempt while one is under way, the outcome is taken when it ends, and the
// pause before a retry counts from that end, not from the attempt's beginning.
TEST_F(AppCoreTest, StartGoingOnInTheBackgroundIsTakenWhenItEndsAndRetriedTwoSecondsAfter) {
    FakeCapture::onCreate = [](FakeCapture& c) {
        c.startPends = true;
        c.rate = 44100;
        c.failText = "Connecting to the sound server failed (Timeout)";
    };
    Start();
    EXPECT_EQ(capture->startCalls, 1);
    EXPECT_TRUE(capture->IsStarting());
    EXPECT_EQ(app.ring.sampleRate, 48000) << "a silent history meanwhile";
    EXPECT_EQ(app.captureError, "") << "the top bar says it is starting";

    ui.Frames(app, 300, 1.0 / 60.0);  // 5 s: the server takes its time
    EXPECT_EQ(capture->startCalls, 1) << "a second attempt while the first goes on";

    capture->EndPendingStart(false);
    ui.Frame(app);
    EXPECT_EQ(app.captureError, "Connecting to the sound server failed (Timeout)");
    ui.Frames(app, 118, 1.0 / 60.0);  // just under 2 s after the end
    EXPECT_EQ(capture->startCalls, 1);
    ui.Frames(app, 3, 1.0 / 60.0);
    EXPECT_EQ(capture->startCalls, 2);
    EXPECT_EQ(app.captureError, "Connecting to the sound server failed (Timeout)") << "kept while it retries";

    capture->EndPendingStart(true);
    ui.Frame(app);
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_EQ(app.ring.sampleRate, 44100);
    EXPECT_EQ(app.captureName, "Fake Output");
    EXPECT_EQ(app.captureError, "");
    ASSERT_TRUE(capture->DeliverConstant(0.25f, 0.25f, 100));
    ui.Frame(app);
    EXPECT_EQ(ViewLane(app, 0).back(), 0.25f) << "the callback of the pending start writes";
}

// A start whose wait ran out can end before the app looks at IsStarting: the history must take
// the rate of the capture that runs, not keep the last one because Start said false.
TEST_F(AppCoreTest, StartEndingAsItReturnsConfiguresTheRingAtTheCapturesRate) {
    FakeCapture::onCreate = [](FakeCapture& c) {
        c.startEndsAsItReturns = true;
        c.rate = 44100;
    };
    Start();
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_EQ(app.ring.sampleRate, 44100);
    EXPECT_EQ(app.captureError, "");
    ui.Frames(app, 200, 1.0 / 60.0);
    EXPECT_EQ(capture->startCalls, 1) << "a running capture was taken for a failed one";
}

TEST_F(AppCoreTest, RestartRequestIsServedAtOnceAndFrameNumbersCountOn) {
    Start();
    ASSERT_TRUE(capture->DeliverConstant(0.1f, 0.1f, 1000));
    ui.Frame(app);
    EXPECT_EQ(app.headFrame, 1000);

    capture->restartRequested = true;
    ui.Frame(app);  // well within 2 s of the last attempt
    EXPECT_EQ(capture->startCalls, 2);
    EXPECT_FALSE(capture->NeedsRestart());
    EXPECT_EQ(capture->lastDeviceId, app.settings.deviceId);

    ASSERT_TRUE(capture->DeliverConstant(0.1f, 0.1f, 500));
    ui.Frame(app);
    EXPECT_EQ(app.headFrame, 1500);
    EXPECT_EQ(ViewLane(app, 0).back(), 0.1f);
}

TEST_F(AppCoreTest, LayoutSwitchesToCompactMetricsBelowThresholds) {
    struct Case { float w, h; float top, margin, status; };
    const Case cases[] = {
        {520, 300, 72, 16, 34}, {519, 300, 56, 10, 28}, {520, 299, 56, 10, 28}, {1100, 460, 72, 16, 34},
    };
    Start();
    for (const Case& c : cases) {
        ui.SetDisplaySize(ImVec2(c.w, c.h));
        ui.Frame(app);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(app.waveRect.min.y, c.top);
        EXPECT_EQ(app.waveRect.min.x, c.margin);
        EXPECT_EQ(app.waveRect.max.x, c.w - c.margin);
        EXPECT_EQ(app.waveRect.max.y, c.h - c.status - 24 - 6);
    }
}

TEST_F(AppCoreTest, MeterFallsTwentyFourDecibelsPerSecondAndPeakHoldsForOnePointTwoSeconds) {
    Start();
    capture->DeliverConstant(1.0f, 0.5f, 480);
    ui.Frame(app);
    EXPECT_FLOAT_EQ(app.meterLevel[0], 1.0f);
    EXPECT_FLOAT_EQ(app.peakHold[1], 0.5f);

    ui.Frames(app, 60, 1.0 / 60.0);  // one second of silence
    EXPECT_NEAR(20 * std::log10(app.meterLevel[0]), -24.0, 0.01);
    EXPECT_NEAR(20 * std::log10(app.meterLevel[1] / 0.5f), -24.0, 0.01);
    EXPECT_FLOAT_EQ(app.peakHold[0], 1.0f) << "held, not decayed";

    ui.Frames(app, 13, 1.0 / 60.0);  // past 1.2 s since the peak
    EXPECT_EQ(app.peakHold[0], 0.0f);

    // A louder block replaces the held peak at once; an equal one refreshes it.
    capture->DeliverConstant(0.3f, 0.3f, 10);
    ui.Frame(app);
    EXPECT_FLOAT_EQ(app.peakHold[0], 0.3f);
}

TEST_F(AppCoreTest, SelectAllAfterOneSecondCoversSilenceInFront) {
    Start();
    capture->DeliverConstant(0.2f, 0.2f, 48000);
    ui.Frame(app);
    app.SelectAll();
    EXPECT_TRUE(app.paused);
    EXPECT_TRUE(app.hasSelection);
    EXPECT_EQ(app.selStart, -240000);
    EXPECT_EQ(app.selEnd, 48000);
}

TEST_F(AppCoreTest, SelectAllOnEmptyViewPausesWithoutSelection) {
    Start();
    app.SelectAll();  // before the first frame the view is empty
    EXPECT_TRUE(app.paused);
    EXPECT_FALSE(app.hasSelection);
}

TEST_F(AppCoreTest, ResumingDropsSelectionAndJumpsToThePresent) {
    Start();
    capture->DeliverConstant(0.2f, 0.2f, 1000);
    ui.Frame(app);
    app.SelectAll();
    app.dragMode = DragMode::EndEdge;
    capture->DeliverConstant(0.2f, 0.2f, 1000);
    ui.Frame(app);
    EXPECT_EQ(app.headFrame, 1000) << "paused view is frozen";

    app.SetPaused(false);
    EXPECT_FALSE(app.hasSelection);
    EXPECT_EQ(app.dragMode, DragMode::None);
    ui.Frame(app);
    EXPECT_EQ(app.headFrame, 2000);
}

TEST_F(AppCoreTest, ShortcutsPauseClearAndSelectAll) {
    Start();
    capture->DeliverConstant(0.2f, 0.2f, 1000);
    ui.Frame(app);

    ui.Tap(app, ImGuiKey_Space);
    EXPECT_TRUE(app.paused);
    ui.Tap(app, ImGuiKey_A, /*ctrl=*/true);
    EXPECT_TRUE(app.hasSelection);
    ui.Tap(app, ImGuiKey_A);  // without Control nothing happens
    EXPECT_TRUE(app.hasSelection);
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(app.hasSelection);
    EXPECT_TRUE(app.paused) << "Escape leaves the pause alone";
    ui.Tap(app, ImGuiKey_Space);
    EXPECT_FALSE(app.paused);
}

TEST_F(AppCoreTest, ShortcutsAreOffWhileAPopupIsOpen) {
    Start();
    auto withPopup = [&] {
        ImGui::OpenPopup("probe");
        if (ImGui::BeginPopup("probe")) ImGui::EndPopup();
        app.Frame();
    };
    ui.Frame(withPopup);
    ui.Key(ImGuiKey_Space, true);
    ui.Frame(withPopup);
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    ui.Key(ImGuiKey_Space, false);
    ui.Frame(withPopup);
    EXPECT_FALSE(app.paused);
}

TEST_F(AppCoreTest, ShortcutsAreOffWhileATextFieldHasTheKeyboard) {
    Start();
    char text[16] = {};
    auto withField = [&] {
        ImGui::SetNextWindowPos(ImVec2(600, 200));
        ImGui::SetNextWindowSize(ImVec2(200, 80));
        ImGui::Begin("field");
        ImGui::InputText("##t", text, sizeof text);
        ImGui::End();
        app.Frame();
    };
    ui.Frame(withField);
    ui.MouseMove(ImVec2(650, 256));  // into the field, below the title bar and the padding
    ui.MouseButton(true);
    ui.Frame(withField);
    ui.MouseButton(false);
    ui.Frame(withField);
    ui.Frame(withField);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui.Key(ImGuiKey_Space, true);
    ui.Frame(withField);
    ui.Key(ImGuiKey_Space, false);
    ui.Frame(withField);
    EXPECT_FALSE(app.paused);
}

TEST(AppLifetimeTest, DestroyingWithoutShutdownStopsCaptureBeforeTheRingGoes) {
    TempDir tmp;
    ScopedHome home(tmp.path());
    fake_platform::Reset();
    HeadlessUi ui;
    auto app = std::make_unique<App>();
    StartHeadlessApp(ui, *app);
    FakeCapture* capture = FakeCapture::last;
    ASSERT_TRUE(capture->IsRunning());
    // The audio thread may write until Stop returns, so the ring must still hold its storage then.
    const CaptureRing* ring = &app->ring;
    int64_t capacityAtStop = -1;
    capture->onStop = [&] { capacityAtStop = ring->buffer.left.count; };
    app.reset();
    EXPECT_EQ(capacityAtStop, 20 * 48000) << "the ring of the default two minutes: the newest 20 s";
}

TEST_F(AppCoreTest, ShutdownStopsCaptureAndSavesSettings) {
    Start();
    app.settings.bufferSeconds = 9;
    app.Shutdown();
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_EQ(Settings::Load().bufferSeconds, 9);
}

TEST_F(AppCoreTest, InitAppliesAlwaysOnTopFromSettings) {
    Settings saved;
    saved.alwaysOnTop = true;
    saved.saveFolder = tmp / "out";
    saved.Save();
    Start();
    ASSERT_EQ(fake_platform::Get().alwaysOnTopCalls.size(), 1u);
    EXPECT_TRUE(fake_platform::Get().alwaysOnTopCalls[0]);
    // The frame is cleared to the wave panel's colour: the window's background is drawn around it.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(app.ClearColor()), palette::wave_area::kPanelBg);
}

// The grab shortcut from the settings is taken at start and let go at the end; a key another
// program holds, or a text that names no key, is said once in the status bar.
TEST_F(AppCoreTest, GrabShortcutIsTakenAtStartAndAProblemWithItIsSaid) {
    struct Case {
        platform::ShortcutResult answer;
        const char* shortcut;
        const char* toast;
    };
    using R = platform::ShortcutResult;
    const Case cases[] = {
        {R::Active, "Ctrl+Alt+G", ""},
        {R::Taken, "Ctrl+Alt+G", "Shortcut Ctrl+Alt+G is taken by another program"},
        {R::Invalid, "Ctrl+Nothing", "Shortcut \"Ctrl+Nothing\" is not a key combination"},
        {R::Unavailable, "Ctrl+Alt+G", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        fake_platform::Reset();
        Settings saved;
        saved.saveFolder = tmp / "out";
        saved.grabShortcut = c.shortcut;
        saved.Save();
        fake_platform::Get().shortcutAnswer = c.answer;
        App fresh;
        StartHeadlessApp(ui, fresh);
        EXPECT_EQ(fake_platform::Get().shortcuts, std::vector<std::string>{c.shortcut});
        EXPECT_EQ(fresh.toastText, c.toast);
        EXPECT_EQ(fresh.toastIsError, *c.toast != 0);
        fresh.Shutdown();
        EXPECT_EQ(fake_platform::Get().shortcuts.back(), "") << "the key stays grabbed after the end";
    }
}

// Where the grab command cannot reach the program (no control socket could be made) the status
// bar says so once, at start, with the reason.
TEST_F(AppCoreTest, GrabsFromElsewhereBeingOffIsSaidOnceAtStart) {
    fake_platform::Get().grabCommandProblem = "/tmp/wavepluck-1000 is not a private folder of this user";
    Start();
    EXPECT_EQ(app.toastText, "Grabs from elsewhere are off: /tmp/wavepluck-1000 is not a private folder of this user");
    EXPECT_TRUE(app.toastIsError);
    app.toastText.clear();
    ui.Frames(app, 120, 1.0 / 60.0);
    EXPECT_TRUE(app.toastText.empty()) << "said again";
}

}  // namespace
