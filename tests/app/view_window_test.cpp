// The view as a window on the history: the frame <-> point mapping at every zoom, the wheel, the
// middle button and the keys that move it, the overview strip, the samples drawn themselves,
// and the selection's edges moved by keys and snapped to zero crossings. Driven as a user drives
// it, through injected input, over a history whose frames are known.
#include <cmath>
#include <string>
#include <vector>

#include "app/palette.h"
#include "tests/support/draw_fixture.h"

namespace {

// The wave area of the fixture's 1100 x 460 window spans x 16 .. 1084 (1068 points).
constexpr float kLeft = 16.0f;
constexpr float kRight = 1084.0f;

// A sawtooth on the left lane (every 200 frames from -1 up to just below 1), its negative on the
// right: any frame's value tells where it came from.
float Saw(int64_t f) { return static_cast<float>(f % 200 - 100) / 100.0f; }

class ViewWindowTest : public DrawFixture {
protected:
    // A 10 s history at 1068 Hz of which the newest 5 s were recorded: frames -5340 .. 5339, the
    // older half silence. Live, a 10 s view shows all of it at 10 frames a point.
    void SetUp() override {
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 1068; };
        Start();
        app.ConfigureHistory(1068, 10.0);
        std::vector<float> frames;
        for (int64_t f = 0; f < 5340; ++f) {
            frames.push_back(Saw(f));
            frames.push_back(-Saw(f));
        }
        ASSERT_TRUE(capture->Deliver(frames.data(), 5340));
        ui.MouseMove(ImVec2(500, 200));
        ui.Frame(app);
        ASSERT_EQ(app.headFrame, 5340);
        ASSERT_EQ(app.HistoryStart(), -5340);
        ASSERT_EQ(app.view.count, 10680);
        ASSERT_EQ(app.waveRect.min.x, kLeft);
        ASSERT_EQ(app.waveRect.max.x, kRight);
    }
    void Pause() {
        ui.Tap(app, ImGuiKey_Space);
        ASSERT_TRUE(app.paused);
    }
    // One frame with the wheel turned over the wave area at `x`.
    void WheelAt(float x, float vertical, float horizontal = 0.0f, bool shift = false) {
        ui.MouseMove(ImVec2(x, 200));
        ui.Shift(shift);
        ui.Wheel(vertical, horizontal);
        ui.Frame(app);
        ui.Shift(false);
    }
    void TypeKey(ImWchar c) {
        ui.Type(c);
        ui.Frame(app);
    }
    void TapKey(ImGuiKey key, bool shift) {
        ui.Shift(shift);
        ui.Key(key, true);
        ui.Frame(app);
        ui.Key(key, false);
        ui.Shift(false);
        ui.Frame(app);
    }
    int64_t ViewMiddle() const { return app.view.end - app.view.count / 2; }
};

// The mapping puts the view's window [end - count, end) across the area at any zoom, frames
// before the first recorded one (negative) as well; at every zoom a frame's position maps back to
// the frame, and between two frames the nearer boundary is taken.
TEST_F(ViewWindowTest, MappingSpansTheWindowAtEveryZoom) {
    Pause();
    struct Case {
        const char* name;
        int64_t end, count;
    };
    const Case cases[] = {
        {"whole history, 10 frames a point", 5340, 10680},
        {"a point a frame", 534, 1068},
        {"two points a frame, before the recording", -2000, 534},
        {"16 points a frame", 100, 67},
        {"asked closer than 16 points a frame", 5340, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.SetViewWindow(c.end, c.count);
        ui.Frame(app);
        const int64_t count = std::max<int64_t>(c.count, app.ShortestView());
        ASSERT_EQ(app.view.count, count);
        ASSERT_EQ(app.view.end, c.end);
        const double fpp = app.FramesPerPixel();
        EXPECT_DOUBLE_EQ(fpp, static_cast<double>(count) / 1068.0);
        EXPECT_FLOAT_EQ(app.XOfFrame(c.end), kRight);
        EXPECT_NEAR(app.XOfFrame(c.end - count), kLeft, 1e-3);
        for (int64_t f = c.end - count; f <= c.end; f += std::max<int64_t>(1, count / 7)) {
            EXPECT_EQ(app.FrameOfX(app.XOfFrame(f)), f) << f;
        }
        // Just short of the middle between two frames' positions, the nearer frame.
        const float mid = (app.XOfFrame(c.end - 2) + app.XOfFrame(c.end - 1)) / 2.0f;
        if (fpp < 1.0) {
            EXPECT_EQ(app.FrameOfX(mid - 0.01f), c.end - 2);
            EXPECT_EQ(app.FrameOfX(mid + 0.01f), c.end - 1);
        }
        EXPECT_EQ(app.FrameOfX(-5000.0f), c.end - count) << "held to the window";
        EXPECT_EQ(app.FrameOfX(5000.0f), c.end);
    }
}

// The wheel zooms around the pointer: paused, the frame under it stays under it all the way in to
// 16 points a sample and all the way out to the whole history.
TEST_F(ViewWindowTest, WheelZoomKeepsTheFrameUnderThePointer) {
    Pause();
    const float x = 300.0f;
    const int64_t under = app.FrameOfX(x);
    for (int notch = 0; notch < 40; ++notch) {
        WheelAt(x, 1.0f);
        ASSERT_LE(std::llabs(app.FrameOfX(x) - under), 1) << "notch " << notch << ", " << app.view.count << " frames";
    }
    EXPECT_EQ(app.view.count, app.ShortestView()) << "no closer than 16 points a sample";
    EXPECT_EQ(app.ShortestView(), 67);
    const int64_t closest = app.view.count;
    WheelAt(x, 1.0f);
    EXPECT_EQ(app.view.count, closest);
    for (int notch = 0; notch < 40; ++notch) {
        WheelAt(x, -1.0f);
        // Out to the whole history; near it, the window is held to the history's ends.
        if (app.view.count < 5000) {
            ASSERT_LE(std::llabs(app.FrameOfX(x) - under), 1) << "notch " << notch;
        }
    }
    EXPECT_EQ(app.view.count, 10680) << "no further than the whole history";
    EXPECT_EQ(app.view.end, 5340);
    EXPECT_TRUE(app.paused);
}

// Live, the wheel sets how much of the newest audio the view shows: the window keeps ending at
// the present, and the new "viewSeconds" is saved once the wheel has rested a second.
TEST_F(ViewWindowTest, LiveWheelChangesTheViewSecondsAndSavesThem) {
    std::filesystem::remove(SettingsFile());
    WheelAt(300, 1.0f);
    WheelAt(300, 1.0f);
    EXPECT_FALSE(app.paused);
    EXPECT_EQ(app.view.count, 6835) << "10680 / 1.25 / 1.25";
    EXPECT_NEAR(app.settings.viewSeconds, 6835.0 / 1068.0, 1e-9);
    ui.Frame(app);
    EXPECT_EQ(app.view.end, app.headFrame);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "not at every notch";
    ui.Frames(app, 70);
    const auto saved = SavedSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_NEAR(saved->viewSeconds, 6835.0 / 1068.0, 1e-9);
    EXPECT_TRUE(app.historyFrames > app.view.count) << "the history is longer than the view now";
}

// Shift+wheel and a sideways wheel pan a paused view by a tenth of it a notch, held to the
// history; live they do nothing (the view is the present).
TEST_F(ViewWindowTest, PanningMovesAPausedViewWithinTheHistory) {
    struct Case {
        const char* name;
        float vertical, horizontal;
        bool shift;
        int64_t moved;  // how far view.end moved from 534, in frames
    };
    const Case cases[] = {
        {"shift+wheel up: older", 1.0f, 0.0f, true, -107},
        {"shift+wheel down: newer", -1.0f, 0.0f, true, 107},
        {"sideways wheel: older", 0.0f, 1.0f, false, -107},
        {"sideways wheel, three notches newer", 0.0f, -3.0f, false, 320},
        {"far past the oldest frame", 200.0f, 0.0f, true, -5340 - 534 + 1068},
        {"far past the present", -200.0f, 0.0f, true, 5340 - 534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WheelAt(300, 0.0f, 0.0f, true);  // a live frame: the live view ignores panning
        EXPECT_EQ(app.view.end, app.headFrame);
        Pause();
        app.SetViewWindow(534, 1068);
        WheelAt(300, c.vertical, c.horizontal, c.shift);
        EXPECT_EQ(app.view.count, 1068) << "panning keeps the zoom";
        EXPECT_EQ(app.view.end - 534, c.moved);
        ui.Tap(app, ImGuiKey_Space);
        ASSERT_FALSE(app.paused);
    }
    WheelAt(300, 1.0f, 0.0f, true);
    EXPECT_FALSE(app.paused);
    EXPECT_EQ(app.view.end, app.headFrame) << "live, shift+wheel leaves the present alone";
}

// The middle button pauses a live view and drags it: the audio follows the pointer.
TEST_F(ViewWindowTest, MiddleButtonPausesAndDragsTheView) {
    app.settings.viewSeconds = 1.0;  // 1068 frames: a point a frame
    ui.Frame(app);
    ui.MouseMove(ImVec2(600, 200));
    ui.MouseButton(true, ImGuiMouseButton_Middle);
    ui.Frame(app);
    EXPECT_TRUE(app.paused);
    const int64_t end = app.view.end;
    const int64_t under = app.FrameOfX(600);
    for (const float x : {620.0f, 650.0f, 700.0f}) {
        ui.MouseMove(ImVec2(x, 200));
        ui.Frame(app);
    }
    EXPECT_EQ(app.view.end, end - 100);
    EXPECT_EQ(app.FrameOfX(700), under) << "the frame pressed on stays under the pointer";
    ui.MouseButton(false, ImGuiMouseButton_Middle);
    ui.Frame(app);
    EXPECT_FALSE(app.hasSelection) << "no selection made";
}

// "+" and "-" zoom around the selection (or the view's middle) by two notches; "0" shows the
// whole history. The selection stays where it was on screen.
TEST_F(ViewWindowTest, PlusMinusAndZeroZoomAroundTheSelection) {
    Pause();
    app.hasSelection = true;
    app.selStart = 1000;
    app.selEnd = 1400;
    const float xMid = app.XOfFrame(1200);
    TypeKey('+');
    EXPECT_EQ(app.view.count, 6835);
    EXPECT_NEAR(app.XOfFrame(1200), xMid, 1.0f);
    TypeKey('=');  // "+" without Shift on most keyboards
    EXPECT_EQ(app.view.count, 4374);
    TypeKey('-');
    EXPECT_EQ(app.view.count, 6834);
    EXPECT_NEAR(app.XOfFrame(1200), xMid, 1.0f);
    TypeKey('0');
    EXPECT_EQ(app.view.count, 10680);
    EXPECT_EQ(app.view.end, 5340);

    app.hasSelection = false;
    app.SetViewWindow(3000, 1068);
    TypeKey('+');
    EXPECT_EQ(app.view.count, 684);
    EXPECT_EQ(app.view.end - app.view.count / 2, 3000 - 534) << "around the view's middle";
}

// The overview strip shows the whole history when the view holds less of it: a press centres
// the view there and drags on from there; a press on the view's frame drags the frame.
TEST_F(ViewWindowTest, OverviewClickCentresAndItsFrameDrags) {
    ASSERT_EQ(app.view.count, app.historyFrames);
    const App::Layout plain = App::ComputeLayout(ImVec2(0, 0), ImVec2(1100, 460), 1.0f, false);
    EXPECT_EQ(app.waveRect.min.y, plain.wave.min.y) << "no overview while the view holds everything";

    app.settings.viewSeconds = 1.0;
    ui.Frame(app);
    ui.Frame(app);
    const App::Layout with = App::ComputeLayout(ImVec2(0, 0), ImVec2(1100, 460), 1.0f, true);
    ASSERT_GT(with.overview.max.y, with.overview.min.y);
    EXPECT_EQ(app.waveRect.min.y, with.wave.min.y) << "the wave area makes room for it";
    const float y = (with.overview.min.y + with.overview.max.y) / 2.0f;
    // The strip maps the whole history: 10 frames a point, the present at its right end.
    auto frameAt = [&](float x) { return 5340 - static_cast<int64_t>(std::llround((kRight - x) * 10.0)); };

    Click(ImVec2(300, y));
    EXPECT_TRUE(app.paused) << "the past is looked at paused";
    EXPECT_NEAR(static_cast<double>(ViewMiddle()), static_cast<double>(frameAt(300)), 1.0);
    EXPECT_EQ(app.view.count, 1068);

    // Press on the frame, off its middle, and drag: the frame moves with the pointer.
    const int64_t end = app.view.end;
    ui.Press(app, ImVec2(303, y));
    ui.DragTo(app, ImVec2(403, y));
    ui.Release(app, ImVec2(403, y));
    EXPECT_EQ(app.view.end, end + 1000);
    EXPECT_EQ(app.view.count, 1068);

    // Dragged past the present, it stops there.
    ui.Press(app, ImVec2(403, y));
    ui.DragTo(app, ImVec2(1090, y));
    ui.Release(app, ImVec2(1090, y));
    EXPECT_EQ(app.view.end, 5340);
}

// The overview marks the view's frame, the selection and the gaps in it, at their places on the
// whole history.
TEST_F(ViewWindowTest, OverviewMarksTheSelectionAndTheView) {
    app.settings.viewSeconds = 1.0;
    ui.Frame(app);
    Pause();
    app.hasSelection = true;
    app.selStart = -340;
    app.selEnd = 660;
    ui.Frame(app);
    const App::Layout with = App::ComputeLayout(ImVec2(0, 0), ImVec2(1100, 460), 1.0f, true);
    const ImVec4 strip(with.overview.min.x, with.overview.min.y, with.overview.max.x, with.overview.max.y);
    const auto selection = ColourBounds(Main(), palette::overview::kSelection, strip);
    ASSERT_TRUE(selection.has_value());
    EXPECT_NEAR(selection->x, kRight - 568.0f, 0.5f) << "frame -340, 568 points before the right end";
    EXPECT_NEAR(selection->z, kRight - 468.0f, 0.5f);
    const auto outside = ReadFilledRects(Main(), palette::overview::kOutsideView);
    ASSERT_EQ(outside.size(), 2u) << "darker on either side of the view";
    EXPECT_NEAR(outside[0].max.x, kRight - 106.8f, 0.5f) << "the view: the newest 1068 frames";
    EXPECT_NEAR(outside[1].min.x, kRight, 0.5f);
}

// Closer than a frame a point, the lanes draw the samples themselves: a line through them, a dot
// on each from 6 points a sample, exactly the visible frames and their values.
TEST_F(ViewWindowTest, SampleViewDrawsExactlyTheVisibleSamples) {
    Pause();
    struct Case {
        const char* name;
        int64_t count;
        int dots;    // per lane
        int points;  // of the line, per lane
    };
    const Case cases[] = {
        {"columns at two frames a point", 2136, 0, 0},
        {"a line at two points a frame", 534, 0, 534},
        {"dots from six points a frame", 170, 170, 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.SetViewWindow(3000, c.count);
        ui.Frame(app);
        const float laneH = (app.waveRect.max.y - app.waveRect.min.y) / 2.0f;
        const float amp = 0.9f * laneH / 2.0f;
        const float yMidL = app.waveRect.min.y + laneH / 2.0f;
        const auto dots = ReadFilledRects(Main(), palette::wave_area::kSampleDot);
        // A line one point thick holds two vertices a point, either side of it.
        std::vector<ImVec2> points;
        const ImDrawList* list = Main();
        for (int v = 0; v + 1 < list->VtxBuffer.Size; ++v) {
            const ImDrawVert& a = list->VtxBuffer[v];
            if (a.col != palette::wave_area::kSampleLine) continue;
            const ImDrawVert& b = list->VtxBuffer[++v];
            points.push_back(ImVec2((a.pos.x + b.pos.x) / 2.0f, (a.pos.y + b.pos.y) / 2.0f));
        }
        EXPECT_EQ(dots.size(), static_cast<size_t>(2 * c.dots));
        EXPECT_EQ(points.size(), static_cast<size_t>(2 * c.points));
        const double ppf = 1068.0 / static_cast<double>(c.count);
        for (int i = 0; i < c.dots; ++i) {
            const int64_t f = 3000 - c.count + i;
            const float cx = (dots[i].min.x + dots[i].max.x) / 2.0f;
            const float cy = (dots[i].min.y + dots[i].max.y) / 2.0f;
            ASSERT_NEAR(cx, app.XOfFrame(f) + ppf / 2.0, 1e-3) << f << ": in the middle of its frame";
            ASSERT_NEAR(cy, yMidL - Saw(f) * amp, 1e-3) << f;
        }
        for (int i = 0; i < c.points && static_cast<size_t>(i) < points.size(); ++i) {
            const int64_t f = 3000 - c.count + i;
            ASSERT_NEAR(points[i].x, app.XOfFrame(f) + ppf / 2.0, 1e-3) << f;
            ASSERT_NEAR(points[i].y, yMidL - Saw(f) * amp, 1e-3) << f;
        }
    }
}

// Left/Right move the edge last dragged (none: the start) by a point of the zoom, Shift by one
// frame; an edge moved past the other one becomes that one and goes on moving.
TEST_F(ViewWindowTest, ArrowKeysMoveTheLastDraggedEdge) {
    Pause();
    struct Case {
        const char* name;
        int64_t count;  // the view's length: 10680 is 10 frames a point
        DragMode last;
        ImGuiKey key;
        bool shift;
        int presses;
        int64_t lo, hi;
    };
    const Case cases[] = {
        {"start by a point", 10680, DragMode::None, ImGuiKey_LeftArrow, false, 1, 990, 2000},
        {"start by a frame", 10680, DragMode::None, ImGuiKey_RightArrow, true, 3, 1003, 2000},
        {"the end, dragged last", 10680, DragMode::EndEdge, ImGuiKey_RightArrow, false, 2, 1000, 2020},
        {"the start, dragged last", 10680, DragMode::StartEdge, ImGuiKey_LeftArrow, true, 1, 999, 2000},
        {"a point is less than a frame: a frame", 534, DragMode::None, ImGuiKey_RightArrow, false, 2, 1002, 2000},
        {"past the end, on as the end", 10680, DragMode::None, ImGuiKey_RightArrow, false, 102, 2000, 2020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.SetViewWindow(5340, c.count);
        app.hasSelection = true;
        app.selStart = 1000;
        app.selEnd = 2000;
        app.lastEdge = c.last;
        for (int i = 0; i < c.presses; ++i) TapKey(c.key, c.shift);
        EXPECT_EQ(app.selStart, c.lo);
        EXPECT_EQ(app.selEnd, c.hi);
    }
    // The status bar says where the edges are now.
    const auto bar = MainTexts(ImVec4(0, 426, 1100, 460), palette::kTextBright, app.fonts[1]);
    ASSERT_EQ(bar.size(), 1u) << JoinTexts(bar);
    EXPECT_EQ(bar[0].text.rfind("\uF337  -3.127 s  \u2013  -3.109 s", 0), 0u) << bar[0].text;
}

// With "Snap edges to zero crossings" on, a dragged edge goes to the nearest crossing within
// 1 ms: between two frames of unlike sign, on the frame boundary between them.
class SnapTest : public DrawFixture {
protected:
    void SetUp() override {
        Start();
        app.ConfigureHistory(48000, 2.0);
        // 200 Hz, half a frame off zero: it crosses between frames 120k - 1 and 120k.
        std::vector<float> frames;
        for (int64_t f = 0; f < 96000; ++f) {
            const auto v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * (static_cast<double>(f) + 0.5) / 240.0));
            frames.push_back(v);
            frames.push_back(v);
        }
        ASSERT_TRUE(capture->Deliver(frames.data(), 96000));
        ui.Frame(app);
        ui.Tap(app, ImGuiKey_Space);
        ASSERT_TRUE(app.paused);
        ASSERT_EQ(app.HistoryStart(), 0);
    }
};

TEST_F(SnapTest, EdgesSnapToTheNearestZeroCrossingWithinAMillisecond) {
    struct Case {
        bool on;
        int64_t frame, snapped;
    };
    const Case cases[] = {
        {false, 1210, 1210},  // off: the frame as pointed at
        {true, 1210, 1200},
        {true, 1190, 1200},
        {true, 1248, 1200},   // 48 frames: just within 1 ms at 48 kHz
        {true, 1260, 1260},   // 60 frames from either crossing: none within reach
        {true, 1200, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << (c.on ? " snapping" : ""));
        app.settings.snapToZeroCrossings = c.on;
        EXPECT_EQ(app.SnapEdge(c.frame), c.snapped);
    }

    // A drag across the waveform snaps both its ends.
    app.settings.snapToZeroCrossings = true;
    app.SetViewWindow(2400, 2136);  // 2 frames a point: frame f at x = 16 + (f - 264) / 2
    ui.Frame(app);
    auto x = [](int64_t f) { return kLeft + static_cast<float>(f - 264) / 2.0f; };
    ui.Press(app, ImVec2(x(485), 200));
    ui.DragTo(app, ImVec2(x(1930), 200));
    ui.Release(app, ImVec2(x(1930), 200));
    ASSERT_TRUE(app.hasSelection);
    EXPECT_EQ(app.selStart, 480);
    EXPECT_EQ(app.selEnd, 1920);
}

}  // namespace
