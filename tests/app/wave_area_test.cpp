// The waveform as drawn: column envelopes, RMS cores and clip markers, the selection badge, the
// capture message and the mouse line, read back from the main window's draw list.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "app/palette.h"
#include "tests/support/draw_fixture.h"

namespace {

// The wave area of the fixture's 1100 x 460 window. Each lane is half its height; a sample of 1.0
// is drawn 0.9 of half a lane above the lane's centre.
const App::Rect kWave = App::ComputeLayout(ImVec2(0, 0), ImVec2(1100, 460), 1.0f).wave;
const float kLeft = kWave.min.x, kRight = kWave.max.x, kTop = kWave.min.y, kBottom = kWave.max.y;
const float kQ = (kBottom - kTop) / 4, kMidL = kTop + kQ, kMidR = kBottom - kQ, kAmp = 0.9f * kQ;
const ImVec4 kWaveArea(kLeft, kTop, kRight, kBottom);

class WaveAreaTest : public DrawFixture {
protected:
    // 1068 Hz for 2 s: 2136 frames over 1068 points, two frames per column, column k covering
    // frames 2k and 2k+1 at x = 16 + k.
    void StartTwoFramesPerColumn() {
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 1068; };
        Start();
        app.ConfigureHistory(1068, 2.0);
    }
    void Select(int64_t lo, int64_t hi) {
        app.SetPaused(true);
        app.hasSelection = true;
        app.selStart = lo;
        app.selEnd = hi;
    }
    static std::vector<DrawnRect> RectsAtColumn(int k, ImU32 col, float laneTop, float laneBottom) {
        std::vector<DrawnRect> found;
        for (const DrawnRect& r : ReadFilledRects(Main(), col)) {
            if (r.min.x == kLeft + k && r.max.x == kLeft + k + 1 && r.min.y >= laneTop - 20 && r.max.y <= laneBottom + 20)
                found.push_back(r);
        }
        return found;
    }
};

TEST_F(WaveAreaTest, ColumnsShowPeakEnvelopeRmsCoreAndClipMarkers) {
    StartTwoFramesPerColumn();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        int column;
        float a, b;               // the column's two left-channel samples
        float top, bottom;        // expected envelope ends as sample values (clamped to +-1.05)
        bool widened;             // narrower than a point: widened by half a point each way
        float core;               // expected RMS core half-height in sample units, 0 for none
        bool clipTop, clipBottom;
        bool selected;
    };
    const Case cases[] = {
        {100, 0.0f, 0.0f, 0.0f, 0.0f, true, 0.0f, false, false, false},  // silence: a one-point line
        {200, 0.5f, -0.25f, 0.5f, -0.25f, false, std::sqrt((0.25f + 0.0625f) / 2), false, false, true},
        {300, 1.0f, 0.2f, 1.0f, 0.2f, false, std::sqrt((1.0f + 0.04f) / 2), true, false, false},
        // Beyond full scale: the envelope stops at -1.05, the core (RMS 1.27) at the lane's edge.
        {400, -1.5f, -0.999f, -0.999f, -1.05f, false, kQ / kAmp, false, true, false},
        {450, 1.1f, 1.1f, 1.05f, 1.05f, true, 1.1f, true, false, false},  // a core just inside the lane
        // Non-finite samples are left out of the statistics.
        {500, kNaN, 0.3f, 0.3f, 0.3f, true, 0.3f, false, false, false},
        {600, kInf, -kInf, 0.0f, 0.0f, true, 0.0f, false, false, false},
    };
    std::vector<float> block(2 * 2136, 0.0f);
    for (const Case& c : cases) {
        block[2 * (2 * c.column)] = c.a;
        block[2 * (2 * c.column + 1)] = c.b;
    }
    ASSERT_TRUE(capture->Deliver(block.data(), 2136));
    ui.Frame(app);
    Select(400, 402);  // exactly column 200
    ui.Frame(app);
    ASSERT_EQ(app.headFrame, 2136);

    const float laneTop = kMidL - kQ, laneBottom = kMidL + kQ;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column);
        const auto envelope = RectsAtColumn(c.column, c.selected ? palette::wave_area::kEnvelopeSelected : palette::wave_area::kEnvelope, laneTop, laneBottom);
        ASSERT_EQ(envelope.size(), 1u);
        const float pad = c.widened ? 0.5f : 0.0f;
        EXPECT_NEAR(envelope[0].min.y, kMidL - c.top * kAmp - pad, 1e-3);
        EXPECT_NEAR(envelope[0].max.y, kMidL - c.bottom * kAmp + pad, 1e-3);

        const auto core = RectsAtColumn(c.column, c.selected ? palette::wave_area::kRmsCoreSelected : palette::wave_area::kRmsCore, laneTop, laneBottom);
        if (c.core == 0.0f) {
            EXPECT_TRUE(core.empty());
        } else {
            ASSERT_EQ(core.size(), 1u);
            EXPECT_NEAR(core[0].min.y, kMidL - c.core * kAmp, 1e-3) << "symmetric about the centre line";
            EXPECT_NEAR(core[0].max.y, kMidL + c.core * kAmp, 1e-3);
        }

        bool top = false, bottom = false;
        for (const DrawnRect& r : RectsAtColumn(c.column, palette::wave_area::kClipMarker, laneTop, laneBottom)) {
            top |= r.min.y == laneTop && r.max.y == laneTop + 3;
            bottom |= r.min.y == laneBottom - 3 && r.max.y == laneBottom;
        }
        EXPECT_EQ(top, c.clipTop);
        EXPECT_EQ(bottom, c.clipBottom);
    }

    // The silent right lane of a loud column is still a one-point line on its own centre line.
    const auto right = RectsAtColumn(300, palette::wave_area::kEnvelope, kMidR - kQ, kMidR + kQ);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_FLOAT_EQ(right[0].min.y, kMidR - 0.5f);
    EXPECT_FLOAT_EQ(right[0].max.y, kMidR + 0.5f);

    for (const ImDrawVert& v : Main()->VtxBuffer) {
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << "nothing non-finite reaches the screen";
    }
}

// Samples far beyond full scale but finite: every drawn coordinate stays finite, and the RMS core
// (the one height not limited to +-1.05) stops at the edges of its lane.
// The frame is cleared to the panel's colour; the window's background must cover every pixel
// but the panel's inside, once, and the panel's rounded fill must reach every pixel of the panel
// the inside leaves out (its corners and soft edge), at every size and scale.
TEST_F(WaveAreaTest, WindowBackgroundLeavesThePanelsInsideToTheClearColour) {
    struct Case {
        ImVec2 display;
        float scale;
    };
    const Case cases[] = {{{1100, 460}, 1.0f}, {{300, 460}, 1.0f}, {{1920, 1080}, 2.0f}, {{1100, 460}, 1.25f}, {{100, 60}, 1.0f}};
    Start(cases[0].display);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.display.x << " x " << c.display.y << " at " << c.scale);
        ui.SetDisplaySize(c.display);
        ui.BuildFonts(app, c.scale);
        ui.Frame(app);
        ui.Frame(app);
        const App::Rect panel = app.waveRect;
        const App::Rect inside = app.PanelInterior(panel);
        const bool hasInside = inside.max.x > inside.min.x;
        if (hasInside) {
            EXPECT_GE(inside.min.x, panel.min.x + 10.0f * c.scale);
            EXPECT_GE(inside.min.y, panel.min.y + 10.0f * c.scale);
            EXPECT_LE(inside.max.x, panel.max.x - 10.0f * c.scale);
            EXPECT_LE(inside.max.y, panel.max.y - 10.0f * c.scale);
        }
        const std::vector<DrawnRect> window = ReadFilledRects(Main(), palette::kWindowBg);
        std::vector<ImVec4> panelClips;
        for (const ImDrawCmd& cmd : Main()->CmdBuffer) {
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                if (Main()->VtxBuffer[static_cast<int>(cmd.VtxOffset + Main()->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])].col ==
                    palette::wave_area::kPanelBg) {
                    panelClips.push_back(cmd.ClipRect);
                    break;
                }
            }
        }
        auto in = [](float x, float y, ImVec2 a, ImVec2 b) { return a.x <= x && x < b.x && a.y <= y && y < b.y; };
        for (int py = 0; py < static_cast<int>(c.display.y); ++py) {
            for (int px = 0; px < static_cast<int>(c.display.x); ++px) {
                const float x = px + 0.5f, y = py + 0.5f;
                const bool inInside = hasInside && in(x, y, inside.min, inside.max);
                int covering = 0;
                for (const DrawnRect& r : window) covering += in(x, y, r.min, r.max) ? 1 : 0;
                ASSERT_EQ(covering, inInside ? 0 : 1) << "pixel " << px << "," << py;
                if (inInside || !in(x, y, panel.min, panel.max)) continue;
                bool reached = false;
                for (const ImVec4& clip : panelClips) reached = reached || in(x, y, ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w));
                ASSERT_TRUE(reached) << "panel pixel " << px << "," << py;
            }
        }
    }
}

TEST_F(WaveAreaTest, HugeFiniteSamplesDrawInsideTheirLane) {
    StartTwoFramesPerColumn();
    struct Case {
        int column;
        float a, b;
    };
    const Case cases[] = {
        {100, 1e37f, 1e37f},
        {200, -1e37f, -1e37f},
        {300, FLT_MAX, FLT_MAX},
        {400, -FLT_MAX, FLT_MAX},
        {500, 1e37f, 0.0f},
    };
    std::vector<float> block(2 * 2136, 0.0f);
    for (const Case& c : cases) {
        for (int ch = 0; ch < 2; ++ch) {
            block[2 * (2 * c.column) + ch] = c.a;
            block[2 * (2 * c.column + 1) + ch] = c.b;
        }
    }
    ASSERT_TRUE(capture->Deliver(block.data(), 2136));
    ui.Frame(app);

    for (const ImDrawVert& v : Main()->VtxBuffer) {
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << v.pos.x << ", " << v.pos.y;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column);
        for (const float mid : {kMidL, kMidR}) {
            const auto core = RectsAtColumn(c.column, palette::wave_area::kRmsCore, mid - kQ, mid + kQ);
            ASSERT_EQ(core.size(), 1u);
            EXPECT_NEAR(core[0].min.y, mid - kQ, 1e-3);
            EXPECT_NEAR(core[0].max.y, mid + kQ, 1e-3);
        }
    }
}

TEST_F(WaveAreaTest, FirstColumnStartsBeforeAHistoryThatBeginsBeforeFrameZero) {
    Start();  // 48 kHz, 6 s: 288000 frames over 1068 points, columns of 270 frames
    ASSERT_TRUE(capture->DeliverConstant(0.5f, 0.5f, 1000));
    ui.Frame(app);
    ASSERT_EQ(app.headFrame - app.view.count, -287000);

    // The first column begins at -287010, the multiple of 270 at or before -287000, so it starts
    // just left of the area; rounding toward zero would start it at -286740 and leave the oldest
    // 260 frames undrawn.
    float leftmost = kRight;
    for (const DrawnRect& r : ReadFilledRects(Main(), palette::wave_area::kEnvelope)) leftmost = std::min(leftmost, r.min.x);
    EXPECT_FLOAT_EQ(leftmost, app.XOfFrame(-287010));
    EXPECT_LT(leftmost, kLeft);
    EXPECT_GT(leftmost, kLeft - 1);
}

TEST_F(WaveAreaTest, MessageFollowsCaptureState) {
    Start();
    struct Case {
        const char* name;
        bool running, signal, paused;
        const char* message;  // nullptr: no message
        bool starting = false;  // the start goes on in the background
        CaptureFailure failure = CaptureFailure::Other;
        const char* deviceId = "";
    };
    using F = CaptureFailure;
    const Case cases[] = {
        {"silence while live", true, false, false, "\uF025   Waiting for sound - play something on this output"},
        {"an application's silence", true, false, false, "\uF025   Waiting for sound - play something in Synth", false,
         F::Other, "app:synth"},
        {"silence while paused", true, false, true, nullptr},
        // Down: the pill names the cause, never a missing device when the server is the cause.
        {"stopped while paused", false, false, true, "Selected output device is not available"},
        {"stopped while live", false, false, false, "Selected output device is not available"},
        {"no server", false, false, false, "Sound server not reachable", false, F::ServerUnreachable},
        {"device gone", false, false, false, "Device gone", false, F::DeviceGone},
        {"sound while live", true, true, false, nullptr},
        // A start that takes a few frames (every start on a real server) is no missing device.
        {"starting while live", false, false, false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture->startSucceeds = c.running;
        capture->startPends = c.starting;
        capture->failKind = c.failure;
        capture->deviceName = "Synth";
        app.settings.deviceId = c.deviceId;
        app.RestartCapture();
        if (c.signal) {
            ASSERT_TRUE(capture->DeliverConstant(0.2f, -0.2f, 4800));
        }
        app.SetPaused(c.paused);
        ui.Frame(app);
        const auto texts = MainTexts(kWaveArea, palette::kTextDim, app.fonts[0]);
        if (!c.message) {
            EXPECT_TRUE(texts.empty()) << JoinTexts(texts);
            continue;
        }
        ASSERT_EQ(texts.size(), 1u) << JoinTexts(texts);
        EXPECT_EQ(texts[0].text, c.message);
        EXPECT_NEAR(texts[0].pos.x + texts[0].width / 2, (kLeft + kRight) / 2, 1.0f) << "centred";
    }
}

// Time nothing was recorded in has no frames: the audio on both sides meets, and the meeting
// point is marked with the missing time, where the frames after the gap begin; it scrolls with
// them and leaves with them.
TEST_F(WaveAreaTest, GapIsMarkedWhereTheRecordingResumedWithItsLength) {
    StartTwoFramesPerColumn();
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    std::vector<float> block(2 * 1068, 0.25f);
    app.ring.Write(block.data(), 1068, now - 20'000'000'000);
    // 11.5 s after the first one ended, and then half a second of blocks in real time.
    app.ring.Write(block.data(), 534, now - 8'000'000'000);
    app.ring.Write(block.data(), 534, now - 7'500'000'000);
    const int64_t gapFrame = app.ring.totalFrames - 1068;
    ui.Frame(app);
    const ImU32 kGap = palette::WithAlpha(palette::kAlertRed, 200);
    const std::optional<ImVec4> line = ColourBounds(Main(), kGap, kWaveArea);
    ASSERT_TRUE(line.has_value()) << "no marked break";
    const float x = app.XOfFrame(gapFrame);
    EXPECT_NEAR((line->x + line->z) / 2, x, 1.5f);
    EXPECT_GT(line->w - line->y, 0.9f * (kBottom - kTop)) << "across both lanes";
    const auto red = MainTexts(kWaveArea, palette::kAlertRed, app.fonts[1]);
    const DrawnText* label = FindText(red, "gap 11.5 s");
    ASSERT_NE(label, nullptr) << JoinTexts(MainTexts(kWaveArea));
    EXPECT_NEAR(label->pos.x + label->width / 2, x, 2.0f);

    app.ring.Write(block.data(), 534, now - 7'000'000'000);  // half a second on: 267 points further left
    ui.Frame(app);
    EXPECT_NEAR(ColourBounds(Main(), kGap, kWaveArea)->x, x - 267 - 1, 1.5f);
    app.ring.Write(block.data(), 1068, now - 5'500'000'000);
    ui.Frame(app);
    EXPECT_FALSE(ColourBounds(Main(), kGap, kWaveArea).has_value()) << "out of the history";
}

TEST_F(WaveAreaTest, BadgeShowsLengthAndTheDragOutHintOnlyWhenHoveredWithoutGesture) {
    StartTwoFramesPerColumn();
    ASSERT_TRUE(capture->DeliverConstant(0.25f, 0.25f, 2136));
    ui.Frame(app);
    Select(1068, 1602);  // 0.5 s, x 550 ... 817
    auto badge = [&] {
        const auto texts = MainTexts(kWaveArea, palette::wave_area::kBadgeText, app.fonts[1]);
        DrawnText none;
        none.text = "<" + std::to_string(texts.size()) + " badges>";
        return texts.size() == 1 ? texts[0] : none;
    };

    ui.MouseMove(ImVec2(300, 150));
    ui.Frame(app);
    EXPECT_EQ(badge().text, "0.50 s");
    EXPECT_NEAR(badge().pos.x + badge().width / 2, (550 + 817) / 2.0f, 1.0f) << "centred on the selection";

    ui.MouseMove(ImVec2(700, 150));
    ui.Frame(app);
    EXPECT_EQ(badge().text, "\uF56E  0.50 s  \u00B7  drag out as WAV");
    const auto lines = ReadThinLines(Main(), palette::wave_area::kMouseLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].a.x, 700.0f);
    EXPECT_FLOAT_EQ(lines[0].a.y, kTop);
    EXPECT_FLOAT_EQ(lines[0].b.y, kBottom);

    // Holding the start edge: only the length, though the mouse is over the selection.
    ui.MouseMove(ImVec2(551, 150));
    ui.MouseButton(true);
    ui.Frame(app);
    ui.Frame(app);
    ASSERT_EQ(app.dragMode, DragMode::StartEdge);
    EXPECT_EQ(badge().text, "0.50 s");
    ui.MouseButton(false);
    ui.Frame(app);

    // At either end of the area the badge stays 6 points inside it (the text 10 further in).
    ui.MouseMove(ImVec2(500, 440));
    Select(0, 100);
    ui.Frame(app);
    EXPECT_NEAR(badge().pos.x, kLeft + 6 + 10, 1.0f);
    Select(2036, 2136);
    ui.Frame(app);
    EXPECT_NEAR(badge().pos.x + badge().width, kRight - 6 - 10, 1.0f);
}

}  // namespace
