// What the app tells the loop after a frame: whether its picture moves by itself, when a timed
// change is due, and what a look between frames finds. The states are reached as a user reaches
// them: sound through the capture, Space, a toast, the settings dialog.
#include <cmath>
#include <limits>

#include "tests/support/draw_fixture.h"

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

class FramePaceTest : public DrawFixture {
protected:
    // Paused on silence, once the meters and the held peaks have come to rest.
    void RestPaused() {
        ui.Tap(app, ImGuiKey_Space);
        ASSERT_TRUE(app.paused);
        ui.Frames(app, 200, 1.0 / 60.0);  // > 2.5 s: the meters fall 60 dB, the hold expires
    }
};

TEST_F(FramePaceTest, LiveMovesAndRestingPausedViewWaitsForEvents) {
    Start();
    ui.Frame(app);
    EXPECT_DOUBLE_EQ(app.NextChange().redrawIn, app.FramesPerPixel() / 48000.0) << "live: the scroll's next point";
    RestPaused();
    EXPECT_EQ(app.NextChange().redrawIn, kNever);
    EXPECT_EQ(app.NextChange().superviseIn, kNever) << "the capture runs";
}

TEST_F(FramePaceTest, PausedViewMovesWhileSoundMovesTheMeters) {
    Start();
    RestPaused();
    // Sound arrives between frames: a look finds it without drawing.
    EXPECT_FALSE(app.ArrivedSinceFrame().picture);
    ASSERT_TRUE(capture->DeliverConstant(0.5f, 0.5f, 480));
    EXPECT_TRUE(app.ArrivedSinceFrame().picture);
    EXPECT_FALSE(app.ArrivedSinceFrame().capture);
    // Its frame shows it; the meters then fall by themselves, and the held peak drops 1.2 s after.
    ui.Frame(app);
    EXPECT_EQ(app.NextChange().redrawIn, 0.0);
    EXPECT_FALSE(app.ArrivedSinceFrame().picture) << "the frame took the peak";
    ui.Frames(app, 200, 1.0 / 60.0);
    EXPECT_EQ(app.NextChange().redrawIn, kNever) << "at rest again";

    // Sound below the meters' -60 dBFS end shows nothing: no frame for it.
    ASSERT_TRUE(capture->DeliverConstant(0.0005f, 0.0005f, 480));
    EXPECT_FALSE(app.ArrivedSinceFrame().picture);
}

// At rest, the audio thread wakes the loop for the first sound the meters would show: once, and
// not for sound below them, nor while frames come anyway.
TEST_F(FramePaceTest, SoundWakesARestingWindowOnce) {
    Start();
    ui.Frame(app);
    capture->DeliverConstant(0.5f, 0.5f, 480);
    EXPECT_EQ(fake_platform::Wakes(), 0) << "live: frames come anyway";
    RestPaused();
    capture->DeliverConstant(0.0005f, -0.0005f, 480);
    EXPECT_EQ(fake_platform::Wakes(), 0) << "below the meters";
    capture->DeliverConstant(0.0f, 0.2f, 480);
    capture->DeliverConstant(0.0f, 0.2f, 480);
    EXPECT_EQ(fake_platform::Wakes(), 1) << "once per rest";
    ui.Frames(app, 200, 1.0 / 60.0);  // the woken frames; the meters fall back to rest
    capture->DeliverConstant(0.3f, 0.0f, 480);
    EXPECT_EQ(fake_platform::Wakes(), 2) << "armed again at the next rest";
}

TEST_F(FramePaceTest, HeldPeakAndToastAreTimedChanges) {
    Start();
    RestPaused();
    // A single short peak, the meters then let fall while the hold line stays: the next change
    // is the hold's expiry, 1.2 s after the peak.
    capture->DeliverConstant(0.9f, 0.9f, 48);
    ui.Frame(app);
    const double peakAt = ImGui::GetTime();
    app.meterLevel[0] = app.meterLevel[1] = 0.0f;
    EXPECT_NEAR(app.NextChange().redrawIn, 1.2 - (ImGui::GetTime() - peakAt), 0.01);
    ui.Frames(app, 100, 1.0 / 60.0);
    EXPECT_EQ(app.NextChange().redrawIn, kNever);

    app.ShowToast("Saved x.wav", false);
    ui.Frame(app);
    EXPECT_NEAR(app.NextChange().redrawIn, 5.0, 0.02) << "opaque for 5 s";
    ui.Frames(app, 5 * 60 + 6, 1.0 / 60.0);
    EXPECT_EQ(app.NextChange().redrawIn, 0.0) << "fading";
    ui.Frames(app, 60, 1.0 / 60.0);
    EXPECT_EQ(app.NextChange().redrawIn, kNever) << "gone";
}

TEST_F(FramePaceTest, GesturesAndTheDialogKeepDrawing) {
    Start();
    RestPaused();
    ui.MouseMove(ImVec2(400, 200));
    ui.MouseButton(true);
    ui.Frame(app);
    EXPECT_EQ(app.NextChange().redrawIn, 0.0) << "a button held";
    ui.MouseButton(false);
    ui.Frames(app, 3);
    EXPECT_EQ(app.NextChange().redrawIn, kNever);
    app.openSettingsRequested = true;
    ui.Frames(app, 2);
    EXPECT_EQ(app.NextChange().redrawIn, 0.0) << "the dialog is open";
}

TEST_F(FramePaceTest, CaptureChangesAreFoundBetweenFramesAndRetriesAreTimed) {
    Start();
    RestPaused();
    capture->restartRequested = true;
    EXPECT_TRUE(app.ArrivedSinceFrame().capture) << "a restart asked for";
    EXPECT_TRUE(app.ArrivedSinceFrame().picture);
    ui.Frame(app);  // supervision restarts it
    capture->restartRequested = false;
    EXPECT_FALSE(app.ArrivedSinceFrame().capture);

    // The source stops by itself: a look notices; after its frame a retry is due in 2 s.
    capture->startSucceeds = false;
    capture->Stop();
    EXPECT_TRUE(app.ArrivedSinceFrame().capture);
    ui.Frame(app);
    const App::Pace pace = app.NextChange();
    EXPECT_GT(pace.superviseIn, 0.0);
    EXPECT_LE(pace.superviseIn, 2.01);
    EXPECT_LE(pace.redrawIn, pace.superviseIn) << "the top bar shows the retry's outcome";
    EXPECT_FALSE(app.ArrivedSinceFrame().capture) << "nothing new until the retry";
}

}  // namespace
