// The top bar as drawn and clicked: the capture status line, the level meters and their room, and
// the three buttons.
#include <cfloat>
#include <cmath>
#include <vector>

#include "app/palette.h"
#include "tests/support/draw_fixture.h"

namespace {

// 1100 x 460: the bar is 72 high (normal sizes), the text column starts at 16 + 44 + 12 = 72,
// always-on-top sits at 1004 and settings at 1048, so the meters are 220 wide ending at 986:
// bar x 780 ... 986 (206 long), the left one y 26 ... 33, the right one y 39 ... 46.
const ImVec4 kBar(0, 0, 1100, 72);
constexpr float kBarX0 = 780, kBarW = 206;
const ImVec4 kLeftMeter(kBarX0 - 1, 25, 987, 34);
const ImVec4 kRightMeter(kBarX0 - 1, 38, 987, 47);

class TopBarTest : public DrawFixture {};

TEST_F(TopBarTest, StatusLineFollowsCaptureState) {
    Start();
    struct Case {
        const char* name;
        bool running, paused;
        const char* error;
        const char* badge;  // nullptr: none
        ImU32 badgeCol;
        const char* line;
        ImU32 lineCol;
    };
    const char* kStatusText = "\uF028  Fake Output   \u00B7   48.0 kHz   \u00B7   6 s buffer";
    const Case cases[] = {
        {"live", true, false, "", "LIVE", palette::kAlertRed, kStatusText, palette::kTextDim},
        {"paused", true, true, "", "PAUSED", palette::kAmber, kStatusText, palette::kTextDim},
        {"failed", false, false, "Selected output device is not available", nullptr, 0,
         "\uF00D  Selected output device is not available", palette::kAlertRed},
        {"not started yet", false, false, "", nullptr, 0, "\uF00D  Starting capture...", palette::kAlertRed},
    };
    ImFont* small = app.fonts[1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture->startSucceeds = c.running;
        capture->failText = c.error;
        app.RestartCapture();
        app.SetPaused(c.paused);
        ui.Frame(app);

        const auto title = MainTexts(kBar, palette::kTextBright, app.fonts[2]);
        ASSERT_EQ(title.size(), 1u) << JoinTexts(title);
        EXPECT_EQ(title[0].text, "Wavepluck");
        EXPECT_FLOAT_EQ(title[0].pos.x, 72);

        float lineX = 72;
        if (c.badge) {
            const auto badge = MainTexts(kBar, c.badgeCol, small);
            ASSERT_EQ(badge.size(), 1u) << JoinTexts(badge);
            EXPECT_EQ(badge[0].text, c.badge);
            const float badgeX = c.paused ? 72 : 72 + 14;
            EXPECT_FLOAT_EQ(badge[0].pos.x, badgeX);
            // The status text starts where the badge ends, with its three leading spaces.
            const float badgeEnd = badgeX + small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, c.badge).x;
            lineX = std::floor(badgeEnd) + 3 * small->FindGlyph(' ')->AdvanceX;
        }
        const auto line = MainTexts(kBar, c.lineCol, small);
        const DrawnText* found = FindText(line, c.line);
        ASSERT_NE(found, nullptr) << JoinTexts(line);
        EXPECT_NEAR(found->pos.x, lineX, 0.05f);
        EXPECT_FLOAT_EQ(found->pos.y, 36 + 3);
    }
}

// In a small window the texts of both bars are cut behind an ellipsis where their room ends,
// never in the middle of a glyph at a clip edge, and none runs into another or into a button.
TEST_F(TopBarTest, SmallWindowsCutTheBarsTextsBehindAnEllipsis) {
    struct Case {
        ImVec2 size;
        float barHeight;
        float pinX;  // where the always-on-top button begins
    };
    const Case cases[] = {{ImVec2(500, 250), 56, 500 - 12 - 30 - 8 - 30}, {ImVec2(360, 210), 56, 360 - 12 - 30 - 8 - 30}};
    FakeCapture::onCreate = [](FakeCapture& fc) { fc.rate = 44100; };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.x);
        ui.SetDisplaySize(c.size);
        ASSERT_TRUE(capture->DeliverConstant(0.2f, 0.2f, 480));
        ui.Frame(app);
        ui.Frame(app);
        const auto top = MainTexts(ImVec4(0, 0, c.size.x, c.barHeight));
        const auto bottom = MainTexts(ImVec4(0, c.size.y - 28, c.size.x, c.size.y));
        bool cut = false;
        for (const auto* texts : {&top, &bottom}) {
            for (const DrawnText& t : *texts) {
                if (t.text == "L" || t.text == "R") continue;  // the meters' labels
                if (texts == &top && (t.pos.x >= c.pinX || t.pos.x < 60)) continue;  // the buttons' glyphs
                SCOPED_TRACE(t.text);
                EXPECT_LE(t.pos.x + t.width, t.clipRect.z + 0.5f) << "cut by the clip, not by an ellipsis";
                if (texts == &top && t.pos.y > 10) {
                    EXPECT_LE(t.pos.x + t.width, c.pinX) << "runs into the pin";
                }
                cut = cut || t.text.ends_with("\u2026");
                for (const DrawnText& u : *texts) {
                    if (&u == &t || std::fabs(u.pos.y - t.pos.y) > 1.0f) continue;
                    EXPECT_TRUE(t.pos.x + t.width <= u.pos.x + 0.5f || u.pos.x + u.width <= t.pos.x + 0.5f)
                        << "overlaps \"" << u.text << "\"";
                }
            }
        }
        EXPECT_TRUE(cut) << "too small for every text: some must end in an ellipsis\n" << JoinTexts(top) << JoinTexts(bottom);
    }
}

// An application source is named by its id until the application's first stream tells its name;
// the status line follows within a quarter second. A device's name is read only at its start.
TEST_F(TopBarTest, StatusLineFollowsTheNameAnApplicationSourceLearns) {
    struct Case {
        const char* deviceId;
        const char* shown;
    };
    const Case cases[] = {{"app:synth", "\uF028  Synth   \u00B7   48.0 kHz   \u00B7   6 s buffer"},
                          {"hp", "\uF028  synth   \u00B7   48.0 kHz   \u00B7   6 s buffer"}};
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId);
        app.settings.deviceId = c.deviceId;
        capture->deviceName = "synth";
        app.RestartCapture();
        ui.Frame(app);
        EXPECT_NE(FindText(MainTexts(kBar, palette::kTextDim, app.fonts[1]),
                           "\uF028  synth   \u00B7   48.0 kHz   \u00B7   6 s buffer"), nullptr);
        capture->Rename("Synth");
        ui.Frames(app, 20);  // a third of a second
        const auto line = MainTexts(kBar, palette::kTextDim, app.fonts[1]);
        EXPECT_NE(FindText(line, c.shown), nullptr) << JoinTexts(line);
    }
}

TEST_F(TopBarTest, MeterZonesAndPeakTicksFollowTheLevels) {
    Start();
    auto frac = [](float v) { return (20 * std::log10(v) + 60) / 60; };
    auto expectSpan = [&](ImU32 col, ImVec4 meter, float from, float to) {
        const auto b = ColourBounds(Main(), col, meter);
        if (to <= from) {
            EXPECT_FALSE(b.has_value());
            return;
        }
        ASSERT_TRUE(b.has_value());
        // The inner edge of the anti-aliased outline lies half a point inside the zone.
        EXPECT_NEAR(b->x, kBarX0 + from * kBarW + 0.5f, 0.1f);
        EXPECT_NEAR(b->z, kBarX0 + to * kBarW - 0.5f, 0.1f);
    };
    // Yellow from amplitude 0.5 (-6.02 dBFS), red from 0.891 (-1.0 dBFS).
    const float kYellowFrom = frac(0.5f), kRedFrom = frac(0.891f);

    // Nothing heard yet: level 0 draws no zone and no peak tick.
    ui.Frame(app);
    for (ImU32 col : {palette::meter::kGreen, palette::meter::kYellow, palette::meter::kRed}) {
        EXPECT_FALSE(ColourBounds(Main(), col, kBar).has_value());
    }
    EXPECT_TRUE(ReadFilledRects(Main(), palette::meter::kPeak).empty());
    EXPECT_TRUE(ReadFilledRects(Main(), palette::meter::kPeakClipped).empty());
    ASSERT_TRUE(ColourBounds(Main(), palette::meter::kBarBg, kLeftMeter).has_value());

    // Left at 0.7 (about -3.1 dBFS): green and part of yellow. Right at full scale: all three
    // zones to the end of the bar, and a red peak tick there.
    ASSERT_TRUE(capture->DeliverConstant(0.7f, 1.0f, 480));
    ui.Frame(app);
    ASSERT_FLOAT_EQ(app.meterLevel[0], 0.7f);
    expectSpan(palette::meter::kGreen, kLeftMeter, 0, kYellowFrom);
    expectSpan(palette::meter::kYellow, kLeftMeter, kYellowFrom, frac(0.7f));
    expectSpan(palette::meter::kRed, kLeftMeter, kRedFrom, frac(0.7f));
    expectSpan(palette::meter::kGreen, kRightMeter, 0, kYellowFrom);
    expectSpan(palette::meter::kYellow, kRightMeter, kYellowFrom, kRedFrom);
    expectSpan(palette::meter::kRed, kRightMeter, kRedFrom, 1);

    const auto peak = ReadFilledRects(Main(), palette::meter::kPeak);
    ASSERT_EQ(peak.size(), 1u);
    const float px = kBarX0 + frac(0.7f) * kBarW;
    EXPECT_NEAR(peak[0].min.x, px - 1.5f, 1e-3);
    EXPECT_NEAR(peak[0].max.x, px + 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(peak[0].min.y, 26);
    EXPECT_FLOAT_EQ(peak[0].max.y, 33);
    const auto clipped = ReadFilledRects(Main(), palette::meter::kPeakClipped);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_FLOAT_EQ(clipped[0].min.x, kBarX0 + kBarW - 1.5f);
    EXPECT_FLOAT_EQ(clipped[0].min.y, 39);
}

TEST_F(TopBarTest, MetersNeedMoreThanThreeHundredPointsOfRoom) {
    Start();
    struct Case {
        float width;
        float barFrom, barTo;  // the meter bar's extent; equal when there are no meters
    };
    const Case cases[] = {
        {1100, 780, 986},                 // capped at 220 wide
        {600, 486 - 124.2f + 14, 486},    // room 414: 0.3 x room
        {500, 402 - 102.6f + 14, 402},    // compact bar (56 high), room 342
        {450, 0, 0},                      // compact, room 292: no meters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ui.SetDisplaySize(ImVec2(c.width, 460));
        ui.Frame(app);
        const auto bar = ColourBounds(Main(), palette::meter::kBarBg, ImVec4(0, 0, c.width, 72));
        if (c.barTo == c.barFrom) {
            EXPECT_FALSE(bar.has_value());
            continue;
        }
        ASSERT_TRUE(bar.has_value());
        EXPECT_NEAR(bar->x, c.barFrom + 0.5f, 0.1f);
        EXPECT_NEAR(bar->z, c.barTo - 0.5f, 0.1f);
    }
}

TEST_F(TopBarTest, ButtonsPauseOpenSettingsAndToggleAlwaysOnTop) {
    Start();
    const ImVec2 play(38, 36), onTop(1022, 36), gear(1066, 36);
    // Shown before it is clicked: Dear ImGui 1.90 lets no item take a click in a window's first frame.
    ui.Frame(app);

    Click(play);
    EXPECT_TRUE(app.paused);
    app.hasSelection = true;
    Click(play);
    EXPECT_FALSE(app.paused);
    EXPECT_FALSE(app.hasSelection) << "resuming drops the selection";

    std::filesystem::remove(SettingsFile());
    Click(onTop);
    EXPECT_TRUE(app.settings.alwaysOnTop);
    ASSERT_FALSE(fake_platform::Get().alwaysOnTopCalls.empty());
    EXPECT_TRUE(fake_platform::Get().alwaysOnTopCalls.back());
    const auto saved = SavedSettings();
    ASSERT_TRUE(saved.has_value()) << "saved at once";
    EXPECT_TRUE(saved->alwaysOnTop);

    ui.Press(app, gear);
    ui.Release(app, gear);
    EXPECT_FALSE(app.openSettingsRequested) << "consumed in the same frame";
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

}  // namespace
