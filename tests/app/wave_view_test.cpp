// Frame <-> pixel mapping and the mouse gestures on the wave area, driven by injected mouse
// events over a view whose frames map one-to-one onto points.
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "tests/support/app_fixture.h"

namespace {

// Frame f sits at x = 16 + f (the wave area's margin and width; SetUp checks them).
class WaveViewTest : public AppFixture {
protected:
    // The tests write every x as 16 + frame, so these assertions are their precondition: 1068
    // frames across 1068 points from x 16. A fatal failure here keeps the test body from running,
    // so a changed layout shows up here and not as puzzling gesture results.
    void SetUp() override {
        StartOneFramePerPoint();
        ui.MouseMove(ImVec2(500, 230));
        ui.Frame(app);
        ASSERT_EQ(app.view.count, 1068);
        ASSERT_EQ(app.headFrame, 1068);
        ASSERT_DOUBLE_EQ(app.FramesPerPixel(), 1.0);
        const App::Rect wave = App::ComputeLayout(ImVec2(0, 0), ImVec2(1100, 460), 1.0f).wave;
        ASSERT_EQ(wave.min.x, 16.0f);
        ASSERT_EQ(wave.max.x - wave.min.x, 1068.0f);
    }
    static ImVec2 At(float x) { return ImVec2(x, 230); }
    // A selection of frames [lo, hi) made by hand, paused, as after an earlier gesture.
    void Select(int64_t lo, int64_t hi) {
        // The fields are written directly and left unordered, so a caller may pass lo greater than
        // hi to see how a press copes with it.
        app.SetPaused(true);
        app.hasSelection = true;
        app.selStart = lo;
        app.selEnd = hi;
    }
};

TEST_F(WaveViewTest, MappingPutsHeadAtRightEdgeAndClampsPositions) {
    EXPECT_FLOAT_EQ(app.XOfFrame(1068), 1084.0f);
    EXPECT_FLOAT_EQ(app.XOfFrame(0), 16.0f);
    EXPECT_FLOAT_EQ(app.XOfFrame(-10), 6.0f) << "frames outside map outside, unclamped";
    // Rounding works on the distance from the right edge at 1084. For 216.5 that is 867.5, which
    // rounds to 868 and gives 1068 - 868 = 200; for 215.5 it is 868.5, rounded to 869, giving 199.
    EXPECT_EQ(app.FrameOfX(216.0f), 200);
    EXPECT_EQ(app.FrameOfX(216.5f), 200) << "a half frame from the right edge rounds away from it";
    EXPECT_EQ(app.FrameOfX(215.5f), 199);
    // Unlike XOfFrame, this direction clamps to the frames that exist, 0 to 1068, so a drag
    // outside the area still yields a usable selection end.
    EXPECT_EQ(app.FrameOfX(5000.0f), 1068);
    EXPECT_EQ(app.FrameOfX(-5000.0f), 0);
    // -FLT_MAX is far beyond the range of int64_t, so the clamp has to come before the conversion
    // to an integer.
    EXPECT_EQ(app.FrameOfX(-FLT_MAX), 0) << "an unfocused window's mouse position must not overflow";
}

TEST(WaveMappingTest, DegenerateAreasStayFinite) {
    App app;
    app.waveRect = {ImVec2(10, 0), ImVec2(10.5f, 10)};
    app.headFrame = 100;
    app.view.end = 100;
    // With no frames the scale has a small floor instead of zero, so that dividing by it stays
    // finite.
    EXPECT_DOUBLE_EQ(app.FramesPerPixel(), 1e-6) << "empty view";
    // The x is 13.5 points left of the edge at 10.5; at 1e-6 frames per point that rounds to no
    // frames, leaving the head, 100.
    EXPECT_EQ(app.FrameOfX(-3.0f), 100);
    app.view.count = 50;
    EXPECT_DOUBLE_EQ(app.FramesPerPixel(), 50.0) << "a width under one point divides by one";
    EXPECT_TRUE(std::isfinite(app.XOfFrame(0)));
}

TEST_F(WaveViewTest, NewSelectionInEitherDirectionPausesAndOrdersOnRelease) {
    struct Case { float from, to; int64_t lo, hi; };
    const Case cases[] = {{216, 516, 200, 500}, {516, 216, 200, 500}};
    for (const Case& c : cases) {
        // Resuming clears the previous case's selection. Otherwise the second press, at 516, would
        // land on the end edge of [200, 500) and grab it instead of starting a new selection.
        app.SetPaused(false);
        ui.Frame(app);
        ui.Press(app, At(c.from));
        EXPECT_TRUE(app.paused);
        EXPECT_EQ(app.dragMode, DragMode::NewSelection);
        ui.DragTo(app, At(c.to));
        // While the button is held, selStart stays at the pressed frame and selEnd follows the
        // mouse; only the release puts them in order.
        EXPECT_EQ(app.selStart, static_cast<int64_t>(c.from) - 16);
        EXPECT_EQ(app.selEnd, static_cast<int64_t>(c.to) - 16) << "the ends may cross while held";
        ui.Release(app, At(c.to));
        EXPECT_TRUE(app.hasSelection);
        EXPECT_EQ(app.selStart, c.lo);
        EXPECT_EQ(app.selEnd, c.hi);
        EXPECT_EQ(app.dragMode, DragMode::None);
    }
}

TEST_F(WaveViewTest, ReleaseDropsSelectionsNarrowerThanThreePoints) {
    struct Case { float to; bool kept; };
    // The widths are 0, 2, 3 and 3 points: exactly three is kept, and dragging left counts the
    // same as dragging right.
    const Case cases[] = {{216, false}, {218, false}, {219, true}, {213, true}};
    for (const Case& c : cases) {
        app.SetPaused(false);
        ui.Frames(app, 30);  // past the double-click window
        ui.Press(app, At(216));
        ui.DragTo(app, At(c.to), 1);
        ui.Release(app, At(c.to));
        // The pause made by the press stays even when the selection is dropped.
        EXPECT_TRUE(app.paused);
        EXPECT_EQ(app.hasSelection, c.kept) << "released at " << c.to;
    }
}

TEST_F(WaveViewTest, PressZonesAroundAnExistingSelection) {
    // Selection [200, 500): edges at x 216 and 516, tolerance 6 points. A selection narrower than
    // both tolerances together prefers its start edge. Both lanes alike: only x counts.
    struct Case { int64_t from, to; ImVec2 at; DragMode mode; };
    // The tolerance is inclusive on both sides: 210 and 222 are 6 points from the start edge, 510
    // and 522 from the end edge, while 223, 509 and 523 are 7 away. For [200, 210) the edges are
    // at 216 and 226, so 221 is 5 from both and the start wins.
    const Case cases[] = {
        {200, 500, At(210), DragMode::StartEdge},      {200, 500, At(222), DragMode::StartEdge},
        {200, 500, At(223), DragMode::DragOutPending}, {200, 500, At(366), DragMode::DragOutPending},
        {200, 500, At(509), DragMode::DragOutPending}, {200, 500, At(510), DragMode::EndEdge},
        {200, 500, At(522), DragMode::EndEdge},        {200, 500, At(523), DragMode::NewSelection},
        {200, 500, At(100), DragMode::NewSelection},
        {200, 210, At(221), DragMode::StartEdge},
        {200, 500, ImVec2(216, 80), DragMode::StartEdge},  // upper lane
        {200, 500, ImVec2(216, 390), DragMode::StartEdge},  // lower lane
    };
    for (const Case& c : cases) {
        // Set again for each case, since a NewSelection press replaces the selection and its
        // zero-width release drops it.
        Select(c.from, c.to);
        ui.Press(app, c.at);
        EXPECT_EQ(app.dragMode, c.mode) << "selection [" << c.from << ", " << c.to << "), press at " << c.at.x
                                        << ", " << c.at.y;
        ui.Release(app, c.at);
        // Let the double-click window pass before the next case.
        ui.Frames(app, 30);
    }
}

TEST_F(WaveViewTest, EdgeDraggedPastTheOtherSwapsOnRelease) {
    Select(500, 200);  // given in either order
    // Frame 200 is stored in selEnd at this point, so getting StartEdge depends on the ends being
    // ordered before the edges are tested.
    ui.Press(app, At(216));
    EXPECT_EQ(app.dragMode, DragMode::StartEdge);
    EXPECT_EQ(app.selStart, 200) << "ends put in order at the press";
    ui.DragTo(app, At(716));
    ui.Release(app, At(716));
    // The dragged start reached frame 700, past the end at 500, and the release swapped the two.
    EXPECT_EQ(app.selStart, 500);
    EXPECT_EQ(app.selEnd, 700);
}

TEST_F(WaveViewTest, DraggingPastTheAreaStopsAtTheEnds) {
    ui.Press(app, At(516));
    ui.DragTo(app, At(1500));
    EXPECT_EQ(app.selEnd, 1068);
    ui.DragTo(app, At(-400));
    EXPECT_EQ(app.selEnd, 0);
    // The press anchored selStart at frame 500 and the drag left selEnd at 0, so ordering gives
    // [0, 500).
    ui.Release(app, At(-400));
    EXPECT_EQ(app.selStart, 0);
    EXPECT_EQ(app.selEnd, 500);
}

TEST_F(WaveViewTest, DoubleClickSelectsTheWholeView) {
    ui.Press(app, At(300));
    ui.Release(app, At(300));
    EXPECT_FALSE(app.hasSelection) << "the first click's zero-width selection is dropped";
    ui.Press(app, At(300));
    EXPECT_TRUE(app.hasSelection);
    EXPECT_EQ(app.selEnd - app.selStart, 1068);
    // The second press selects at once and leaves no gesture open, so its release has no
    // zero-width selection to drop.
    EXPECT_EQ(app.dragMode, DragMode::None);
    ui.Release(app, At(300));
    EXPECT_TRUE(app.hasSelection);
}

TEST_F(WaveViewTest, DragOutStartsOnlyBeyondFivePoints) {
    Select(200, 500);
    fake_platform::Get().dragAnswersAtOnce = platform::DragResult::Dropped;
    ui.Press(app, ImVec2(366, 230));
    ASSERT_EQ(app.dragMode, DragMode::DragOutPending);
    // The offset is (3, 4), a distance of 5, and the threshold must be exceeded; the next move
    // makes it (3, 5), about 5.8, and starts the drag.
    ui.DragTo(app, ImVec2(369, 234), 2);  // exactly 5 points away
    EXPECT_TRUE(fake_platform::Get().drags.empty());
    EXPECT_EQ(app.dragMode, DragMode::DragOutPending);
    ui.DragTo(app, ImVec2(369, 235), 1);
    ASSERT_EQ(fake_platform::Get().drags.size(), 1u);
    EXPECT_EQ(app.dragMode, DragMode::None);
    ui.DragTo(app, ImVec2(450, 300));
    ui.Release(app, ImVec2(450, 300));
    EXPECT_EQ(fake_platform::Get().drags.size(), 1u) << "one export per press";
    EXPECT_EQ(app.selStart, 200);
    EXPECT_EQ(app.selEnd, 500);
}

TEST_F(WaveViewTest, EscapeDuringPendingDragOutExportsNothing) {
    Select(200, 500);
    fake_platform::Get().dragAnswersAtOnce = platform::DragResult::Dropped;
    ui.Press(app, At(366));
    ASSERT_EQ(app.dragMode, DragMode::DragOutPending);
    ui.Key(ImGuiKey_Escape, true);
    ui.Frame(app);
    ui.Key(ImGuiKey_Escape, false);
    EXPECT_FALSE(app.hasSelection);
    // This is 84 points from the press, well past the threshold, so a pending drag out that had
    // survived Escape would export here.
    ui.DragTo(app, At(450));
    EXPECT_TRUE(fake_platform::Get().drags.empty());
}

TEST_F(WaveViewTest, NoGestureWhileTheMousePositionIsInvalid) {
    ui.MouseMove(ImVec2(-FLT_MAX, -FLT_MAX));
    ui.MouseButton(true);
    ui.Frame(app);
    ui.MouseButton(false);
    ui.Frame(app);
    // A press that starts a gesture pauses, so still running shows the press was ignored
    // altogether.
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(app.hasSelection);
}

// The button held while the mouse leaves the window (its position becomes -FLT_MAX): the
// gesture waits; it neither jumps to the oldest frame nor counts as a drag out.
TEST_F(WaveViewTest, HeldGestureIgnoresAnInvalidMousePosition) {
    struct Case {
        const char* name;
        float pressX;
        DragMode mode;
    };
    const Case cases[] = {
        {"new selection", 516, DragMode::NewSelection},
        {"start edge", 216, DragMode::StartEdge},
        {"drag out", 366, DragMode::DragOutPending},
    };
    fake_platform::Get().dragAnswersAtOnce = platform::DragResult::Dropped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The new selection case needs an empty start, because 516 is the end edge of [200, 500).
        if (c.mode != DragMode::NewSelection) Select(200, 500);
        ui.Press(app, At(c.pressX));
        ASSERT_EQ(app.dragMode, c.mode);
        // Read after the press, because a new selection sets both ends there.
        const int64_t selStart = app.selStart, selEnd = app.selEnd;
        ui.MouseMove(ImVec2(-FLT_MAX, -FLT_MAX));
        ui.Frames(app, 2);
        EXPECT_EQ(app.selStart, selStart);
        EXPECT_EQ(app.selEnd, selEnd);
        EXPECT_EQ(app.dragMode, c.mode);
        EXPECT_TRUE(fake_platform::Get().drags.empty());
        ui.Release(app, At(c.pressX));
        // Resuming drops whatever selection the case left, so the next one starts clean.
        app.SetPaused(false);
        ui.Frame(app);
    }
}

TEST_F(WaveViewTest, ResumingMidGestureLeavesTheHeldButtonInert) {
    ui.Press(app, At(216));
    ui.DragTo(app, At(400));
    // Resuming ends the gesture and clears its selection. The button is still down, but a gesture
    // begins only with a press, so the later moves and the release must neither select nor pause
    // again.
    app.SetPaused(false);
    ui.DragTo(app, At(600));
    EXPECT_FALSE(app.hasSelection);
    ui.Release(app, At(600));
    EXPECT_FALSE(app.hasSelection);
    EXPECT_FALSE(app.paused);
}

}  // namespace
