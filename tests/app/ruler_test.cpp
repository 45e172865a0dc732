// The time ruler as drawn: second labels and ticks back from the present, and the read-out of the
// time under the mouse.
#include <algorithm>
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

}  // namespace
