// The loop's pacing, turned like the shell turns it over simulated time: how many frames a second
// each state draws, that a resting window draws none until an event or a timed change, and that a
// minimised one only runs the capture's supervision.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <vector>

#include "shell/linux/frame_pacer.h"

namespace shell_linux {
namespace {

using Clock = FramePacer::Clock;
using namespace std::chrono_literals;
constexpr double kNever = std::numeric_limits<double>::infinity();

// What the app says after each frame, and what a look without drawing finds.
struct AppState {
    double redrawIn = kNever;
    double superviseIn = kNever;
    bool picture = false;
    bool capture = false;
};

// The shell's loop against a fake clock: waits until the pacer's wake time (or an event), then
// draws when a frame is due. Counts frames, unseen frames and looks.
class Loop {
public:
    FramePacer pacer;
    Clock::time_point now = Clock::time_point() + 1000s;
    AppState app;
    bool focused = true;
    bool minimised = false;
    int frames = 0;
    int unseenFrames = 0;
    int looks = 0;
    std::vector<Clock::time_point> frameTimes;

    // Runs until `end`; `events` are times at which input arrives.
    void RunFor(Clock::duration length, std::vector<Clock::time_point> events = {}) {
        const Clock::time_point end = now + length;
        std::size_t nextEvent = 0;
        while (now < end) {
            // A wake time already past ends the wait at once.
            Clock::time_point wake = std::max(now, std::min(pacer.WakeAt(), end));
            const bool woken = nextEvent < events.size() && events[nextEvent] <= wake;
            if (woken) wake = events[nextEvent++];
            now = wake;
            if (now >= end) break;
            Turn(woken);
        }
    }

    void Turn(bool woken) {
        if (woken) pacer.Woken(now);
        if (pacer.LookDue(now)) {
            ++looks;
            pacer.Looked(now, app.picture && !minimised, app.capture);
        }
        if (minimised) {
            pacer.Minimised();
            if (!pacer.SuperviseDue(now)) return;
            ++unseenFrames;
        } else if (!pacer.FrameDue(now) && !pacer.SuperviseDue(now)) {
            // A turn that draws nothing must not be followed by one at the same instant.
            ASSERT_GT(pacer.WakeAt(), now) << "a busy loop";
            return;
        } else {
            ++frames;
            frameTimes.push_back(now);
        }
        app.capture = false;  // the frame ran the supervision
        pacer.Drawn(now, app.redrawIn, app.superviseIn, focused);
        if (minimised) pacer.Minimised();
    }
};

TEST(FramePacer, FramesPerSecondFollowWhatCanChange) {
    struct Case {
        const char* name;
        double redrawIn;
        bool focused;
        int minFrames, maxFrames;  // over 10 s
    };
    const Case cases[] = {
        {"live, focused", 0.0, true, 599, 601},
        {"live, another window has the focus", 0.0, false, 299, 301},
        {"paused with the meters moving", 0.0, true, 599, 601},
        {"paused at rest", kNever, true, 0, 0},
        {"a change 2.5 s ahead, again and again", 2.5, true, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        loop.app.redrawIn = c.redrawIn;
        loop.focused = c.focused;
        loop.RunFor(1s);  // the first frame comes at once; the rate settles
        loop.frames = 0;
        loop.RunFor(10s);
        EXPECT_GE(loop.frames, c.minFrames);
        EXPECT_LE(loop.frames, c.maxFrames);
    }
}

// A steady rate holds from the frames' due times: a frame drawn late does not shift the ones
// after it, nor cause a burst.
TEST(FramePacer, LateFrameNeitherDriftsNorBursts) {
    Loop loop;
    loop.app.redrawIn = 0.0;
    loop.RunFor(1s);
    const Clock::time_point due = loop.pacer.WakeAt();
    loop.now = due + 40ms;  // the turn came 40 ms late (more than two periods)
    loop.Turn(false);
    EXPECT_EQ(loop.pacer.WakeAt(), loop.now + FramePacer::kFocusedPeriod) << "one frame, then the rate again";
}

TEST(FramePacer, RestingWindowDrawsOnEventsAndTimedChangesOnly) {
    Loop loop;
    loop.RunFor(1s);
    const int settled = loop.frames;
    EXPECT_LE(settled, 1) << "nothing moves: the first frame and no other";

    // An event: its frame and the settling ones, then rest again.
    loop.frames = 0;
    loop.RunFor(2s, {loop.now + 500ms});
    EXPECT_EQ(loop.frames, 1 + FramePacer::kSettleFrames);

    // A held peak expires in 1.2 s: one frame then (not before), none after.
    loop.frames = 0;
    loop.frameTimes.clear();
    loop.app.redrawIn = 1.2;
    loop.RunFor(100ms, {loop.now + 1ms});  // an event makes the frame that learns of the deadline
    loop.app.redrawIn = kNever;
    const Clock::time_point lastEventFrame = loop.frameTimes.back();
    loop.frames = 0;
    loop.frameTimes.clear();
    loop.RunFor(3s);
    ASSERT_EQ(loop.frames, 1);
    EXPECT_GE(loop.frameTimes[0] - lastEventFrame, 1200ms - FramePacer::kFocusedPeriod * (FramePacer::kSettleFrames + 1));
}

TEST(FramePacer, RestingWindowLooksForSoundAndCaptureWithoutDrawing) {
    Loop loop;
    loop.RunFor(1s);
    loop.frames = 0;
    loop.looks = 0;
    loop.RunFor(1s);
    EXPECT_EQ(loop.frames, 0);
    const int period = static_cast<int>(FramePacer::kRestCheckPeriod / 1ms);
    EXPECT_GE(loop.looks, 1000 / period - 1) << "one every look period";
    EXPECT_LE(loop.looks, 1000 / period + 1);

    // Sound arrives: a frame within a look's period; the meters then move by themselves.
    loop.app.picture = true;
    loop.app.redrawIn = 0.0;
    const Clock::time_point arrived = loop.now;
    loop.frameTimes.clear();
    loop.RunFor(1s);
    ASSERT_FALSE(loop.frameTimes.empty());
    EXPECT_LE(loop.frameTimes.front() - arrived, FramePacer::kRestCheckPeriod);
    EXPECT_GE(loop.frameTimes.size(), 55u);
}

TEST(FramePacer, MinimisedWindowDrawsNothingButSupervisesTheCapture) {
    Loop loop;
    loop.app.redrawIn = 0.0;  // live: would draw 60 a second if shown
    loop.RunFor(1s);
    loop.minimised = true;
    loop.frames = 0;
    loop.RunFor(10s);
    EXPECT_EQ(loop.frames, 0);
    EXPECT_EQ(loop.unseenFrames, 0);

    // The capture stopped: its retry is due in 2 s, and the look notices a restart request.
    loop.app.superviseIn = 2.0;
    loop.app.capture = true;
    loop.RunFor(FramePacer::kRestCheckPeriod + 10ms);
    EXPECT_EQ(loop.unseenFrames, 1) << "the look found the capture asking";
    loop.RunFor(4100ms);
    EXPECT_EQ(loop.unseenFrames, 3) << "then one retry every 2 s";
    EXPECT_EQ(loop.frames, 0);

    // Back on screen (an event): drawing resumes.
    loop.minimised = false;
    loop.app.superviseIn = kNever;
    loop.RunFor(1s, {loop.now + 1ms});
    EXPECT_GE(loop.frames, 55);
}

}  // namespace
}  // namespace shell_linux
