// The status bar as drawn and clicked: the hint or selection line, the fading toast, the last file
// or save folder shortened from the front, and the reveal button.
#include <cfloat>
#include <filesystem>
#include <string>

#include "app/palette.h"
#include "tests/support/colour.h"
#include "tests/support/draw_fixture.h"

namespace {

class StatusBarTest : public DrawFixture {
protected:
    void Select(int64_t lo, int64_t hi) {
        app.SetPaused(true);
        app.hasSelection = true;
        app.selStart = lo;
        app.selEnd = hi;
    }
    // The bar is the bottom 34 points of the window.
    std::vector<DrawnText> BarTexts(std::optional<ImU32> col, float x0 = 0, float x1 = 1e6f) {
        const float h = ImGui::GetIO().DisplaySize.y;
        return MainTexts(ImVec4(x0, h - 34, x1, h), col, app.fonts[1]);
    }
    // The text at the right end of the bar, drawn after the left one (in whatever colour).
    DrawnText RightText() {
        const auto texts = BarTexts(std::nullopt);
        DrawnText none;
        none.text = "<none>";
        return texts.empty() ? none : texts.back();
    }
};

TEST_F(StatusBarTest, LeftSideHintsOrPlacesTheSelection) {
    Start(ImVec2(1600, 460));  // wide enough for the longest line
    struct Case {
        const char* name;
        double seconds;  // the history's length at 10 kHz
        bool paused;
        int64_t lo, hi;  // frames from the oldest of the history; equal: no selection
        const char* text;
        ImU32 col;
    };
    const Case cases[] = {
        {"live", 6, false, 0, 0,
         "\uF05A  Click and drag on the waveform to grab audio   \u00B7   Space pauses", palette::kTextDim},
        {"paused", 6, true, 0, 0,
         "\uF05A  Paused. Drag across the waveform to select   \u00B7   Double-click selects all   \u00B7   "
         "Space resumes",
         palette::kTextDim},
        {"zero-width selection", 6, true, 300, 300,
         "\uF05A  Paused. Drag across the waveform to select   \u00B7   Double-click selects all   \u00B7   "
         "Space resumes",
         palette::kTextDim},
        // Where the ends lie is said as the ruler says it: the time before now.
        {"whole view", 6, true, 0, 60000,
         "\uF337  -6.000 s  \u2013  0.000 s   (6.00 s)    Drag the highlighted region into a DAW, folder or desktop",
         palette::kTextBright},
        {"past a minute", 66, true, 0, 52500,
         "\uF337  -1:06.000  \u2013  -1:00.750   (5.25 s)    Drag the highlighted region into a DAW, folder or "
         "desktop",
         palette::kTextBright},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.SetPaused(false);
        app.ConfigureHistory(10000, c.seconds);
        ui.Frame(app);
        const int64_t start = app.HistoryStart();
        if (c.paused) Select(start + c.lo, start + c.hi);
        ui.Frame(app);
        const auto texts = BarTexts(c.col, 0, 1200);
        ASSERT_EQ(texts.size(), 1u) << JoinTexts(texts);
        EXPECT_EQ(texts[0].text, c.text);
        // Paused, the audition's 22-point button comes first, 8 points before the text.
        EXPECT_FLOAT_EQ(texts[0].pos.x, c.paused ? 16 + 22 + 8 : 16);
    }
}

// Each end is rounded once, to the last digit shown, and only then split into hours, minutes and
// seconds: 59.9996 s before now reads as a minute, never "-0:60.000" or "-60.000 s". Zoomed in
// to where a point is less than a millisecond, the ends show as many decimals as tell two points
// apart.
TEST_F(StatusBarTest, SelectionEndsAreRoundedOnceThenSplit) {
    Start(ImVec2(1600, 460));
    struct Case {
        int rate;
        double seconds;   // the history's length
        int64_t lo, hi;   // frames from the oldest of the history
        int64_t zoomTo;   // the paused view's length (0: the whole history)
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {10000, 66, 60004, 600006, 0, "-1:00.000", "-5.999 s"},  // 59.9996 s and 5.9994 s before now
        {10000, 66, 60006, 600000, 0, "-59.999 s", "-6.000 s"},
        {1000, 3600, 0, 3599000, 0, "-1:00:00.000", "-1.000 s"},
        {48000, 6, 216, 288000, 1068, "-5.99550 s", "0.00000 s"},  // 1068 frames over 1568 points
        {48000, 6, 216, 288000, 48000, "-5.9955 s", "0.0000 s"},   // 0.03 ms a point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " at " << c.rate << " Hz");
        app.SetPaused(false);
        app.ConfigureHistory(c.rate, c.seconds);
        ui.Frame(app);
        const int64_t start = app.HistoryStart();
        Select(start + c.lo, start + c.hi);
        if (c.zoomTo > 0) app.SetViewWindow(app.headFrame, c.zoomTo);
        ui.Frame(app);
        const auto texts = BarTexts(palette::kTextBright, 0, 1200);
        ASSERT_EQ(texts.size(), 1u) << JoinTexts(MainTexts(ImVec4(0, 0, 1e6f, 1e6f)));
        const std::string expected = std::string("\uF337  ") + c.from + "  \u2013  " + c.to + "   (";
        EXPECT_EQ(texts[0].text.substr(0, expected.size()), expected);
    }
}

// A settings.json that is there but cannot be read (here a link to itself) is said once, at start;
// the saves that follow leave it alone without another word.
TEST_F(StatusBarTest, UnreadableSettingsAreToldOnceAtStart) {
    std::filesystem::create_directories(SettingsFile().parent_path());
    std::filesystem::create_symlink("settings.json", SettingsFile());
    Start();
    EXPECT_EQ(RightText().text, "Cannot read settings.json - using defaults, not saving over it");
    EXPECT_EQ(RightText().col, palette::kAlertRed);

    app.toastText.clear();
    app.settings.alwaysOnTop = true;
    app.SaveSettings();
    EXPECT_TRUE(app.toastText.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(SettingsFile()));
    EXPECT_EQ(std::filesystem::read_symlink(SettingsFile()), "settings.json");
}

// A save that fails is shown, with the reason, each time it happens.
TEST_F(StatusBarTest, FailedSettingsSaveIsTold) {
    std::filesystem::create_directories(SettingsFile());  // a folder where the file should be
    Start();
    EXPECT_TRUE(app.toastText.empty()) << "a folder counts as no file at start";
    app.SaveSettings();
    ui.Frame(app);
    EXPECT_EQ(RightText().text, "Cannot save settings: settings.json is not a regular file");
    EXPECT_EQ(RightText().col, palette::kAlertRed);
}

TEST_F(StatusBarTest, ToastIsOpaqueForFiveSecondsThenFadesOverTheSixth) {
    Start();
    const std::string folder = "\uF07B  " + app.settings.saveFolder.string();
    struct Case {
        bool isError;
        double elapsed;
        int alpha;  // -1: the toast is gone and the save folder is back
    };
    const Case cases[] = {
        {false, 5.0, 255}, {false, 5.5, 127}, {false, 6.0, -1}, {true, 0.25, 255}, {true, 5.75, 63}, {true, 7.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isError ? "error " : "success ") << c.elapsed);
        app.ShowToast("Dropped Wavepluck 2024.wav", c.isError);
        ui.Frame(app, 1e-4);  // first shown: its time counts from here
        ui.Frame(app, c.elapsed);
        const DrawnText right = RightText();
        if (c.alpha < 0) {
            EXPECT_EQ(right.text, folder);
            EXPECT_EQ(right.col, palette::kTextDim);
            continue;
        }
        EXPECT_EQ(right.text, "Dropped Wavepluck 2024.wav");
        EXPECT_EQ(colour::Alpha(right.col), c.alpha);
        if (c.isError)
            EXPECT_TRUE(colour::SameHue(right.col, palette::kAlertRed));
        else
            EXPECT_TRUE(colour::Greenish(right.col));
    }

    app.ShowToast("", true);
    ui.Frame(app);
    EXPECT_EQ(RightText().text, folder) << "an empty toast shows nothing";
}

// A message that arrives while the window rests (a grab from outside after seconds without a
// frame) is shown in full once a frame comes: its six seconds start when it is first drawn, not at
// the last frame before it.
TEST_F(StatusBarTest, MessageFromBetweenFramesIsShownInFullAfterARest) {
    Start();
    ui.Frames(app, 3);
    for (const double rest : {4.0, 30.0}) {
        SCOPED_TRACE(rest);
        app.ShowToast("Saved Wavepluck 2024.wav", false);  // between frames, as a grab is
        EXPECT_TRUE(app.ArrivedSinceFrame().picture) << "the message asks for a frame";
        ui.Frame(app, rest);
        EXPECT_EQ(RightText().text, "Saved Wavepluck 2024.wav");
        EXPECT_EQ(colour::Alpha(RightText().col), 255);
        ui.Frame(app, 5.5);
        EXPECT_EQ(colour::Alpha(RightText().col), 127) << "fading over its sixth second";
        ui.Frame(app, 0.6);
        EXPECT_NE(RightText().text, "Saved Wavepluck 2024.wav");
    }
}

TEST_F(StatusBarTest, RightSideShowsFileOrFolderShortenedFromTheFront) {
    Start(ImVec2(600, 460));  // the right text may take 270 points
    ImFont* small = app.fonts[1];
    auto width = [&](const std::string& t) { return small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, t.c_str()).x; };
    const std::string longFolder = "/home/someone/a-rather-long-folder-name/with/more/levels/than/fit/Wavepluck-exports";
    struct Case {
        const char* name;
        std::string folder;
        std::string lastExport;
        std::string full;  // the unshortened text
    };
    const Case cases[] = {
        {"short folder", "/tmp/x", "", "\uF07B  /tmp/x"},
        {"last export", "/tmp/x", "/tmp/x/Wavepluck 2024-05-01 10-00-00.wav", "\uF07C  Wavepluck 2024-05-01 10-00-00.wav"},
        {"long folder", longFolder, "", "\uF07B  " + longFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.settings.saveFolder = c.folder;
        app.lastExportPath = c.lastExport;
        ui.Frame(app);
        const DrawnText right = RightText();
        EXPECT_EQ(right.col, palette::kTextDim);
        if (width(c.full) <= 270) {
            EXPECT_EQ(right.text, c.full);
        } else {
            // "…" and the longest tail that fits; one more character would not.
            const std::string ellipsis = "\u2026";
            ASSERT_EQ(right.text.rfind(ellipsis, 0), 0u) << right.text;
            const std::string tail = right.text.substr(ellipsis.size());
            ASSERT_GE(c.full.size(), tail.size() + 1);
            EXPECT_EQ(c.full.substr(c.full.size() - tail.size()), tail);
            EXPECT_LE(width(right.text), 270);
            EXPECT_GT(width(ellipsis + c.full.substr(c.full.size() - tail.size() - 1)), 270);
            EXPECT_EQ(tail.substr(tail.size() - 17), "Wavepluck-exports") << "the end stays visible";
        }
        EXPECT_NEAR(right.pos.x + right.width, 600 - 16, 1.0f) << "right-aligned";

        // The left text is clipped 20 points before the right one.
        const auto left = BarTexts(palette::kTextDim, 0, 200);
        ASSERT_FALSE(left.empty());
        EXPECT_NEAR(left[0].clipRect.z, right.pos.x - 20, 1.0f);
    }
}

TEST_F(StatusBarTest, ClickingTheRightTextRevealsTheLastFileOrTheFolder) {
    Start();
    const ImVec2 rightEnd(1100 - 20, 443);
    Click(rightEnd);
    ASSERT_EQ(fake_platform::Get().revealed.size(), 1u);
    EXPECT_EQ(fake_platform::Get().revealed[0], app.settings.saveFolder);

    app.lastExportPath = "/tmp/x/Wavepluck 2024-05-01 10-00-00.wav";
    app.ShowToast("Dropped Wavepluck 2024-05-01 10-00-00.wav", false);
    Click(rightEnd);
    ASSERT_EQ(fake_platform::Get().revealed.size(), 2u);
    EXPECT_EQ(fake_platform::Get().revealed[1], app.lastExportPath) << "also while a toast is shown";
}

}  // namespace
