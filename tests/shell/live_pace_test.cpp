// How many frames a live window draws a second, by the view's length: the app's word on its next
// change (App::NextChange) run through the loop's pacer on a simulated clock, with a steady tone
// arriving in 10 ms blocks as a sound server delivers it.
#include <chrono>

#include <gtest/gtest.h>

#include "shell/linux/frame_pacer.h"
#include "tests/support/app_fixture.h"

namespace {

using Clock = shell_linux::FramePacer::Clock;
using namespace std::chrono_literals;

class LivePaceTest : public AppFixture {
protected:
    // Frames drawn over `seconds` of simulated time, live, focused.
    int FramesOver(double seconds) {
        shell_linux::FramePacer pacer;
        const Clock::time_point t0 = Clock::time_point{} + 1h;
        const Clock::time_point end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        Clock::time_point t = t0, lastFrame = t0, nextBlock = t0;
        int frames = 0;
        while (t < end) {
            while (nextBlock <= t) {
                capture->DeliverConstant(0.5f, -0.5f, 480);
                nextBlock += 10ms;
            }
            if (pacer.LookDue(t)) {
                const App::Arrivals arrived = app.ArrivedSinceFrame();
                pacer.Looked(t, arrived.picture, arrived.capture);
            }
            if (pacer.FrameDue(t) || pacer.SuperviseDue(t)) {
                ui.Frame(app, std::chrono::duration<double>(t - lastFrame).count() + 1e-9);
                lastFrame = t;
                ++frames;
                const App::Pace pace = app.NextChange();
                pacer.Drawn(t, pace.redrawIn, pace.superviseIn, true);
            }
            t = std::max(t + 1us, std::min(pacer.WakeAt(), nextBlock));
        }
        return frames;
    }
};

TEST_F(LivePaceTest, FramesFollowTheScrollByTheViewsLength) {
    struct Case {
        double viewSeconds;
        int atLeast, atMost;  // frames in 3 s
    };
    const Case cases[] = {
        {10, 170, 181},   // 9.4 ms a point at 1068 points: the 60 a second the pacer allows
        {120, 25, 29},    // 112 ms a point: about 9 a second
        {3600, 22, 25},   // 3.4 s a point: the 8 a second the live badge's pulse needs
    };
    Start();
    app.ConfigureHistory(48000, 3600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewSeconds);
        app.settings.viewSeconds = c.viewSeconds;
        FramesOver(0.5);  // the meters come to the tone's level
        const int frames = FramesOver(3.0);
        EXPECT_GE(frames, c.atLeast);
        EXPECT_LE(frames, c.atMost);
    }
}

}  // namespace
