// The time ruler as drawn: second labels and ticks back from the present, and the read-out of the
// time under the mouse.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "app/palette.h"
#include "tests/support/draw_fixture.h"

namespace {

// The ruler strip of the fixture's 1100 x 460 window, under the wave area.
const App::Rect kStrip = App::ComputeLayout(ImVec2(0, 0), ImVec2(1100, 460), 1.0f).ruler;
const float kLeft = kStrip.min.x, kRight = kStrip.max.x, kTop = kStrip.min.y;
const ImVec4 kRuler(0, kStrip.min.y, 1100, kStrip.max.y);

class RulerTest : public DrawFixture {
protected:
    std::vector<DrawnLine> Ticks(float length) {
        std::vector<DrawnLine> ticks;
        for (const DrawnLine& l : ReadThinLines(Main(), palette::ruler::kTick)) {
            if (l.a.y == kTop + 2 && l.b.y == kTop + length) ticks.push_back(l);
        }
        return ticks;
    }
};

TEST_F(RulerTest, EverySecondBackToTheOldestGetsTickAndLabel) {
    Start();
    struct Case {
        double seconds;
        float lastTickX;  // where the tick of -6 s lies
    };
    const Case cases[] = {
        {6.0, kLeft},    // exactly at the left edge: its label is pushed right to start there
        {6.4, 82.75f},   // 1068 points for 6.4 s; the half tick at 6.5 s would lie left of the strip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        app.ConfigureHistory(48000, c.seconds);
        ui.Frame(app);

        const auto labels = MainTexts(kRuler, palette::ruler::kSecondLabel, app.fonts[1]);
        std::vector<std::string> texts;
        for (const DrawnText& t : labels) texts.push_back(t.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"-1 s", "-2 s", "-3 s", "-4 s", "-5 s", "-6 s"}));
        ASSERT_EQ(labels.size(), 6u);
        EXPECT_FLOAT_EQ(labels[5].pos.y, kTop + 8);
        if (c.lastTickX == kLeft) {
            EXPECT_FLOAT_EQ(labels[5].pos.x, kLeft);
        } else {
            EXPECT_NEAR(labels[5].pos.x + labels[5].width / 2, c.lastTickX, 1.0f) << "centred under its tick";
        }

        const auto whole = Ticks(8);
        const auto half = Ticks(5);
        EXPECT_EQ(whole.size(), 7u);
        EXPECT_EQ(half.size(), 6u);
        ASSERT_FALSE(whole.empty());
        EXPECT_FLOAT_EQ(whole.front().a.x, kRight) << "the present";
        EXPECT_NEAR(whole.back().a.x, c.lastTickX, 1e-3);
        for (const DrawnLine& t : half) EXPECT_GE(t.a.x, kLeft - 0.5f);
    }
}

TEST_F(RulerTest, PresentReadsNowWhileLiveAndZeroWhilePaused) {
    Start();
    struct Case {
        bool paused;
        const char* text;
        ImU32 col;
    };
    for (const Case& c : {Case{false, "now", palette::kAlertRed}, Case{true, "0 s", palette::kTextDim}}) {
        app.SetPaused(c.paused);
        ui.Frame(app);
        const auto texts = MainTexts(kRuler, c.col, app.fonts[1]);
        ASSERT_EQ(texts.size(), 1u) << JoinTexts(texts);
        EXPECT_EQ(texts[0].text, c.text);
        EXPECT_NEAR(texts[0].pos.x + texts[0].width, kRight, 1.0f) << "right-aligned with the edge";
    }
}

// At every zoom, from an hour to single samples, the labels fall on steps a clock is read in and
// never run into each other.
TEST_F(RulerTest, LabelsFitEveryZoom) {
    Start();
    app.ConfigureHistory(48000, 3600);
    ui.Tap(app, ImGuiKey_Space);
    ASSERT_TRUE(app.paused);
    struct Case {
        int64_t frames;      // the view's length
        const char* first;   // the first label left of the present
        const char* second;
    };
    const Case cases[] = {
        {3600LL * 48000, "-5:00", "-10:00"},
        {120 * 48000, "-10 s", "-20 s"},
        {10 * 48000, "-1 s", "-2 s"},
        {48000 / 10, "-0.01 s", "-0.02 s"},
        {67, "-0.0002 s", "-0.0004 s"},  // 16 points a sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        app.SetViewWindow(app.headFrame, c.frames);
        ui.Frame(app);
        const auto labels = MainTexts(kRuler, palette::ruler::kSecondLabel, app.fonts[1]);
        ASSERT_GE(labels.size(), 2u) << JoinTexts(labels);
        EXPECT_EQ(labels[0].text, c.first);
        EXPECT_EQ(labels[1].text, c.second);
        for (size_t i = 1; i < labels.size(); ++i)
            EXPECT_GT(labels[i - 1].pos.x, labels[i].pos.x + labels[i].width + 4) << labels[i].text << " runs into "
                                                                                  << labels[i - 1].text;
    }
}

TEST_F(RulerTest, ReadoutShowsTimeUnderTheMouseOnlyOverTheWaveArea) {
    Start();
    app.ConfigureHistory(48000, 6.4);
    struct Case {
        const char* name;
        ImVec2 mouse;
        bool popup;
        const char* text;  // nullptr: no read-out
        float textX;       // where the read-out text starts, 0: near the mouse
    };
    const Case cases[] = {
        {"left edge", ImVec2(kLeft, 200), false, "-6.400 s", kLeft + 6},
        // The mouse moves in whole points: the last one inside the area is one point (288
        // frames) before the present. The box keeps to the strip.
        {"right edge", ImVec2(kRight - 1, 200), false, "-0.006 s", 0},
        {"middle", ImVec2(550, 200), false, "-3.200 s", 0},
        {"over the ruler itself", ImVec2(550, 408), false, nullptr, 0},
        {"popup open", ImVec2(550, 200), true, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.openSettingsRequested = c.popup;
        ui.MouseMove(c.mouse);
        ui.Frame(app);
        ui.Frame(app);
        const auto texts = MainTexts(kRuler, palette::kTextBright, app.fonts[1]);
        if (!c.text) {
            EXPECT_TRUE(texts.empty()) << JoinTexts(texts);
        } else {
            ASSERT_EQ(texts.size(), 1u) << JoinTexts(texts);
            EXPECT_EQ(texts[0].text, c.text);
            EXPECT_FLOAT_EQ(texts[0].pos.y, kTop + 7);
            const float tw = texts[0].width;
            const float expectedX = c.textX != 0 ? c.textX : std::min(c.mouse.x - tw / 2, kRight - tw - 6);
            EXPECT_NEAR(texts[0].pos.x, expectedX, 1.0f);
        }
        if (c.popup) ui.Tap(app, ImGuiKey_Escape);
    }
}

// The read-out also says when the moment played by the wall clock, so that "about 11:56" can be
// found: counted back from when the newest frame arrived, the time nothing was recorded in (the
// gaps after the moment) counted in.
TEST_F(RulerTest, ReadoutSaysWhenTheMomentPlayedByTheClock) {
    ScopedEnv tz("TZ", "UTC");
    tzset();
    Start();
    app.ConfigureHistory(48000, 6.4);
    ASSERT_TRUE(capture->DeliverConstant(0.2f, 0.2f, 6 * 48000));
    ui.Frame(app);
    ui.Tap(app, ImGuiKey_Space);
    ASSERT_TRUE(app.paused);
    app.headWall = 1800000000.25;  // 2027-01-15 08:00:00.250 UTC
    app.viewGaps = {RecordingGap{app.headFrame - 48000, 2.5}};
    struct Case {
        float x;
        double secondsBefore;  // the wall clock's seconds before 08:00:00.250
    };
    for (const Case& c : {Case{1000.0f, 0.0}, Case{550.0f, 2.5}}) {
        ui.MouseMove(ImVec2(c.x, 200));
        ui.Frame(app);
        ui.Frame(app);
        const int64_t f = app.FrameOfX(c.x);
        const double ago = static_cast<double>(app.headFrame - f) / 48000.0;
        const double wall = 0.25 - ago - c.secondsBefore;  // seconds after 08:00:00
        const double past = std::floor(wall);
        char expected[96];
        std::snprintf(expected, sizeof expected, "-%.3f s  \u00B7  played at 07:59:%02d.%03d", ago,
                      static_cast<int>(60 + past), static_cast<int>(std::floor((wall - past) * 1000.0)));
        const auto texts = MainTexts(kRuler, palette::kTextBright, app.fonts[1]);
        ASSERT_EQ(texts.size(), 1u) << JoinTexts(texts);
        EXPECT_EQ(texts[0].text, expected);
    }
}

}  // namespace
