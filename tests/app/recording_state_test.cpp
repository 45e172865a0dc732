// The window never claims a recording that is not happening: the badge, the pause button, the
// ruler's "now", the hint and the waveform's pill agree, whether blocks arrive, stop arriving for
// more than a second, or the capture is down, and they go back to live by themselves.
#include <chrono>
#include <thread>

#include "app/palette.h"
#include "tests/support/draw_fixture.h"

namespace {

using namespace std::chrono_literals;

// 1100 x 460: the top bar is 72 high, its text column starts at 72; the play button is a 44
// point circle at 16 ... 60; the ruler lies under the wave area (y 360 ... 384 with a 6 s view)
// and its "now" sits at the right end; the status bar is the bottom 34 points.
const ImVec4 kBar(0, 0, 1100, 72);
const ImVec4 kPlayButton(16, 14, 60, 58);
const ImVec4 kRuler(0, 380, 1100, 426);
const ImVec4 kStatus(0, 426, 1100, 460);
const ImVec4 kWave(16, 72, 1084, 396);

class RecordingStateTest : public DrawFixture {
protected:
    struct Seen {
        std::string badge;  // the badge's text, or the error line's
        ImU32 badgeCol = 0;
        bool playAccent = false;  // the pause button in the accent colour
        ImU32 nowCol = 0;
        std::string hint;
        std::string pill;
    };
    Seen Look() {
        ui.Frame(app);
        Seen seen;
        for (const DrawnText& t : MainTexts(kBar, std::nullopt, app.fonts[1])) {
            if (t.text == "LIVE" || t.text == "No sound arriving" || t.text.rfind("\uF00D", 0) == 0) {
                seen.badge = t.text;
                seen.badgeCol = t.col;
            }
        }
        seen.playAccent = ColourBounds(Main(), palette::kAccent, kPlayButton).has_value();
        const auto ruler = MainTexts(kRuler);
        if (const DrawnText* now = FindText(ruler, "now")) seen.nowCol = now->col;
        const auto status = MainTexts(kStatus);
        if (!status.empty()) seen.hint = status.front().text;
        const auto pill = MainTexts(kWave, palette::kTextDim, app.fonts[0]);
        if (!pill.empty()) seen.pill = pill.front().text;
        return seen;
    }
};

TEST_F(RecordingStateTest, EveryPartSaysTheSameAsDeliveryStopsFailsAndReturns) {
    Start();
    ASSERT_TRUE(capture->DeliverConstant(0.2f, 0.2f, 480));
    Seen live = Look();
    EXPECT_EQ(live.badge, "LIVE");
    EXPECT_EQ(live.badgeCol, palette::kAlertRed);
    EXPECT_TRUE(live.playAccent);
    EXPECT_EQ(live.nowCol, palette::kAlertRed);
    EXPECT_EQ(live.hint, "\uF05A  Click and drag on the waveform to grab audio   \u00B7   Space pauses");

    // Running by its own word, but nothing has come for more than a second (a frozen server).
    std::this_thread::sleep_for(1200ms);
    const Seen stale = Look();
    EXPECT_EQ(stale.badge, "No sound arriving");
    EXPECT_EQ(stale.badgeCol, palette::kAmber);
    EXPECT_NE(stale.nowCol, palette::kAlertRed) << "\"now\" claims nothing";
    ASSERT_TRUE(capture->DeliverConstant(0.2f, 0.2f, 480));
    EXPECT_EQ(Look().badge, "LIVE") << "back by itself when blocks flow again";

    // Down: the server cannot be reached.
    capture->startSucceeds = false;
    capture->failText = "Connecting to the sound server failed (Connection refused)";
    capture->failKind = CaptureFailure::ServerUnreachable;
    app.RestartCapture();
    const Seen down = Look();
    EXPECT_EQ(down.badge, "\uF00D  Connecting to the sound server failed (Connection refused)");
    EXPECT_EQ(down.badgeCol, palette::kAlertRed);
    EXPECT_FALSE(down.playAccent) << "the pause button is grey";
    EXPECT_NE(down.nowCol, palette::kAlertRed);
    EXPECT_EQ(down.hint, "\uF05A  Not recording: Sound server not reachable   \u00B7   Space pauses");
    EXPECT_EQ(down.pill, "Sound server not reachable");

    // The server returns: the retry after 2 s finds it, and everything is live again.
    capture->startSucceeds = true;
    ui.Frame(app, 2.1);
    ASSERT_TRUE(capture->IsRunning());
    ASSERT_TRUE(capture->DeliverConstant(0.2f, 0.2f, 480));
    live = Look();
    EXPECT_EQ(live.badge, "LIVE");
    EXPECT_TRUE(live.playAccent);
    EXPECT_EQ(live.nowCol, palette::kAlertRed);
    EXPECT_TRUE(live.pill.empty()) << live.pill;
}

// A capture that starts but never delivers is not recording either, from a second after its
// start; an application that plays nothing is recorded as silence, as meant, and said so.
TEST_F(RecordingStateTest, AStartWithoutBlocksAndAQuietApplicationAreSaid) {
    Start();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Look().badge, "No sound arriving");

    app.settings.deviceId = "app:synth";
    capture->deviceName = "Synth";
    capture->playing = false;
    app.RestartCapture();
    ASSERT_TRUE(capture->DeliverConstant(0.0f, 0.0f, 480));
    const Seen quiet = Look();
    EXPECT_EQ(quiet.badge, "LIVE");
    EXPECT_NE(FindTextContaining(MainTexts(kBar, palette::kTextDim, app.fonts[1]), "Synth is not playing"), nullptr)
        << JoinTexts(MainTexts(kBar));
    EXPECT_EQ(quiet.pill, "\uF025   Waiting for sound - play something in Synth");
}

}  // namespace
