// Fitting the window to the screen and the driver: the remembered frame against monitors' work
// areas, the minimum and the driver's largest surface.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/linux/frame_fit.h"

namespace shell_linux {
namespace {

// 1280 x 800 primary; a second monitor to its right, 1920 x 1080, whose work area lacks a 40 px
// panel at the top.
const WindowFrame kPrimary{0, 0, 1280, 800};
const WindowFrame kRight{1280, 40, 1920, 1040};

// Builds the same default and minimum size for each case, so only the driver's limit varies. The
// default of 16384 exceeds both monitors and therefore decides a size only where no work area
// bounds the window; 1024 and 300 are passed to make the cap bite.
FrameRules Rules(int maxSide = 16384) {
    FrameRules r;
    r.defaultWidth = 1100;
    r.defaultHeight = 460;
    r.minWidth = 360;
    r.minHeight = 210;
    r.maxSide = maxSide;
    return r;
}

// One row of the table, brace-initialised in member order, so reordering the members would break
// the rows below.
struct FitCase {
    const char* what;
    std::optional<WindowFrame> saved;
    // Order matters: the first area is the primary, used for centring. An empty list means that no
    // monitor is known.
    std::vector<WindowFrame> areas;
    FrameRules rules;
    // Given as width, height, positioned, x, y.
    Placement expected;
};

// Size is settled before position: fit to the work area, raise to the minimum, then apply the
// driver's cap, which wins (300 beats the minimum width of 360). Visibility is judged with the
// fitted size: at x = -30000 a width of 1280 ends left of the screen, so the window is centred.
// Centring halves the spare room and adds the area's origin: (1280 - 1100) / 2 = 90 across, 30 +
// (738 - 460) / 2 = 169 below a panel. A 360 wide window on a 320 wide screen would give -20, but
// the area's origin, 0, is expected.
TEST(FitFrame, KeepsWhatFitsAndFitsWhatDoesNot) {
    const FitCase cases[] = {
        {"nothing remembered: default size, centred on the primary", std::nullopt, {kPrimary, kRight}, Rules(),
         {1100, 460, true, 90, 170}},
        {"remembered and on screen: kept as it was", WindowFrame{130, 150, 800, 400}, {kPrimary}, Rules(),
         {800, 400, true, 130, 150}},
        {"the largest X11 frame: fitted to the work area", WindowFrame{0, 0, 32767, 32767}, {kPrimary}, Rules(),
         {1280, 800, true, 0, 0}},
        {"too large for the second monitor it lies on: fitted to that one", WindowFrame{1300, 60, 5000, 3000},
         {kPrimary, kRight}, Rules(), {1920, 1040, true, 1300, 60}},
        {"below the minimum: raised to it", WindowFrame{10, 10, 100, 50}, {kPrimary}, Rules(),
         {360, 210, true, 10, 10}},
        {"off every monitor: centred on the primary", WindowFrame{5000, 4000, 700, 300}, {kPrimary, kRight},
         Rules(), {700, 300, true, 290, 250}},
        {"on screen only while huge: once fitted it would be off, so centred",
         WindowFrame{-30000, 0, 32767, 800}, {kPrimary}, Rules(), {1280, 800, true, 0, 0}},
        {"only a sliver on screen: centred", WindowFrame{1250, 100, 800, 400}, {kPrimary}, Rules(),
         {800, 400, true, 240, 200}},
        {"partly off screen but grabbable: kept", WindowFrame{1000, 100, 800, 400}, {kPrimary}, Rules(),
         {800, 400, true, 1000, 100}},
        {"a driver smaller than the screen caps every side", WindowFrame{0, 0, 32767, 32767}, {kPrimary},
         Rules(1024), {1024, 800, true, 0, 0}},
        {"the driver's cap beats the minimum and the default", std::nullopt, {kPrimary}, Rules(300),
         {300, 300, true, 490, 250}},
        // A 1024 x 768 screen with a 30 px panel: the default size must not reach past it.
        {"nothing remembered on a small screen: the default fitted to it", std::nullopt,
         {WindowFrame{0, 30, 1024, 738}}, Rules(), {1024, 460, true, 0, 169}},
        {"nothing remembered on a tiny screen: fitted, but not below the minimum", std::nullopt,
         {WindowFrame{0, 0, 320, 200}, kRight}, Rules(), {360, 210, true, 0, 0}},
        {"nothing remembered: the primary decides, not a larger second monitor", std::nullopt,
         {WindowFrame{0, 0, 800, 600}, kRight}, Rules(), {800, 460, true, 0, 70}},
        {"no monitor known: fitted to the driver only, placed by the window system",
         WindowFrame{0, 0, 32767, 32767}, {}, Rules(), {16384, 16384, false, 0, 0}},
        {"a monitor smaller than the minimum: the minimum holds", WindowFrame{0, 0, 800, 600},
         {WindowFrame{0, 0, 320, 200}}, Rules(), {360, 210, true, 0, 0}},
    };
    for (const FitCase& c : cases) {
        const Placement p = FitFrame(c.saved, c.areas, c.rules);
        EXPECT_EQ(p.width, c.expected.width) << c.what;
        EXPECT_EQ(p.height, c.expected.height) << c.what;
        EXPECT_EQ(p.positioned, c.expected.positioned) << c.what;
        // Without a position the window system places the window, so x and y carry no meaning and
        // are not compared.
        if (c.expected.positioned) {
            EXPECT_EQ(p.x, c.expected.x) << c.what;
            EXPECT_EQ(p.y, c.expected.y) << c.what;
        }
    }
}

TEST(LargestDrawableSide, TheSmallestDriverLimitWithinX11sRange) {
    EXPECT_EQ(LargestDrawableSide({16384, 16384, 16384, 16384}), 16384);
    EXPECT_EQ(LargestDrawableSide({8192, 16384, 16384, 4096}), 4096);
    // Drivers may report more than X11's signed 16-bit coordinates can express, so 32767 is the
    // ceiling.
    EXPECT_EQ(LargestDrawableSide({65536, 65536, 65536, 65536}), 32767);
    // A limit the driver did not report (0, an error) is left out.
    EXPECT_EQ(LargestDrawableSide({0, 16384, -1, 8192}), 8192);
    // With no limit to compare, the ceiling alone remains, not zero.
    EXPECT_EQ(LargestDrawableSide({}), 32767);
}

}  // namespace
}  // namespace shell_linux
