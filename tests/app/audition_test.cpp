// The audition as the user drives it: Enter plays the selection (or from the pointer to the view's
// end), Enter again or Escape stops (Escape's other meanings wait their turn), "L" loops; the
// status bar's button; the playhead over the wave area and the overview; the tint over what the
// audition put into the history; and that what plays is what the file would hold.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "app/imgui_compat.h"
#include "app/audition_source.h"
#include "app/export_writer.h"
#include "app/palette.h"
#include "tests/support/draw_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

class AuditionTest : public DrawFixture {
protected:
    // One frame a point (x = 16 + frame), paused, 534 Hz, 1068 frames of a ramp.
    void StartPaused() {
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 534; };
        DrawFixture::Start();
        app.ConfigureHistory(534, 2.0);
        std::vector<float> ramp(2 * 1068);
        for (int i = 0; i < 1068; ++i) ramp[2 * i] = ramp[2 * i + 1] = static_cast<float>(i) / 2048.0f;
        capture->Deliver(ramp.data(), 1068);
        ui.Frame(app);
        app.SetPaused(true);
        ui.Frame(app);
        fake = FakeAudition::last;
        ASSERT_NE(fake, nullptr);
    }
    void Select(int64_t lo, int64_t hi) {
        app.hasSelection = true;
        app.selStart = lo;
        app.selEnd = hi;
    }
    // The frames the audition was given, interleaved.
    std::vector<float> Played() {
        std::vector<float> out(static_cast<size_t>(2 * fake->source->Frames()));
        fake->source->Read(0, fake->source->Frames(), out.data());
        return out;
    }
    // The x of the playhead drawn inside `region`, or none.
    static std::optional<float> PlayheadX(ImU32 col, ImVec4 region) {
        const std::optional<ImVec4> b = ColourBounds(Main(), col, region);
        if (!b) return std::nullopt;
        return (b->x + b->z) / 2.0f;
    }

    FakeAudition* fake = nullptr;
};

TEST_F(AuditionTest, EnterPlaysTheSelectionOrFromThePointerAndStopsAgain) {
    StartPaused();
    // The selection, whatever the pointer does.
    Select(100, 300);
    ui.MouseMove(ImVec2(16 + 700, 200));
    ui.Tap(app, ImGuiKey_Enter);
    ASSERT_EQ(fake->startCalls, 1);
    EXPECT_EQ(fake->source->Frames(), 200);
    EXPECT_EQ(fake->source->Rate(), 534);
    const std::vector<float> played = Played();
    EXPECT_FLOAT_EQ(played[0], 100.0f / 2048.0f);
    EXPECT_FLOAT_EQ(played[2 * 199 + 1], 299.0f / 2048.0f);
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_EQ(fake->stopCalls, 1);
    EXPECT_FALSE(app.auditionOn);

    // No selection: from the frame under the pointer to the view's end; elsewhere from its start.
    app.hasSelection = false;
    ui.Tap(app, ImGuiKey_Enter);
    ASSERT_EQ(fake->startCalls, 2);
    EXPECT_EQ(fake->source->Frames(), 1068 - 700);
    EXPECT_FLOAT_EQ(Played()[0], 700.0f / 2048.0f);
    ui.Tap(app, ImGuiKey_Enter);
    ui.MouseMove(ImVec2(16 + 700, 5));  // over the top bar
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_EQ(fake->source->Frames(), 1068);
    ui.Tap(app, ImGui::kKeypadEnter);
    EXPECT_EQ(fake->stopCalls, 3) << "the keypad's Enter is Enter too";

    // Live there is nothing fixed to play.
    app.SetPaused(false);
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_EQ(fake->startCalls, 3);
}

TEST_F(AuditionTest, EscapeStopsTheAuditionBeforeClearingTheSelection) {
    StartPaused();
    Select(100, 300);
    ui.Tap(app, ImGuiKey_Enter);
    ASSERT_TRUE(app.auditionOn);
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(app.auditionOn);
    EXPECT_EQ(fake->stopCalls, 1);
    EXPECT_TRUE(app.hasSelection) << "one Escape did two things";
    EXPECT_TRUE(app.paused);
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(app.hasSelection);
}

TEST_F(AuditionTest, LTogglesLoopingBeforeAndDuringPlay) {
    StartPaused();
    Select(100, 300);
    ui.TapLetter(app, 'L');
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_TRUE(fake->loop);
    ui.TapLetter(app, 'L');
    EXPECT_FALSE(fake->loop);
    EXPECT_TRUE(app.auditionOn) << "turning the loop off stopped the sound";
    ui.TapLetter(app, 'L');
    EXPECT_TRUE(fake->loop);
}

TEST_F(AuditionTest, StatusBarButtonPlaysAndStops) {
    StartPaused();
    Select(100, 300);
    ui.Frame(app);
    const float h = ImGui::GetIO().DisplaySize.y;
    const ImVec4 bar(0, h - 34, 80, h);
    ASSERT_NE(FindText(MainTexts(bar), "\uF04B"), nullptr) << JoinTexts(MainTexts(bar));
    const ImVec2 button(16 + 11, h - 17);
    Click(button);
    EXPECT_EQ(fake->startCalls, 1);
    EXPECT_EQ(fake->source->Frames(), 200);
    ui.Frame(app);
    EXPECT_NE(FindText(MainTexts(bar), "\uF04D"), nullptr) << JoinTexts(MainTexts(bar));
    Click(button);
    EXPECT_EQ(fake->stopCalls, 1);
    EXPECT_FALSE(app.auditionOn);
}

TEST_F(AuditionTest, PlayheadFollowsTheFramesHeardRoundTheLoop) {
    StartPaused();
    Select(100, 300);
    ui.TapLetter(app, 'L');
    ui.Tap(app, ImGuiKey_Enter);
    const ImVec4 wave(app.waveRect.min.x, app.waveRect.min.y, app.waveRect.max.x, app.waveRect.max.y);
    struct Case {
        int64_t heard;
        float x;
    };
    for (const Case c : {Case{0, 16 + 100}, Case{50, 16 + 150}, Case{200 + 30, 16 + 130}, Case{3 * 200 + 199, 16 + 299}}) {
        fake->heard = c.heard;
        ui.Frame(app);
        const std::optional<float> x = PlayheadX(palette::wave_area::kPlayhead, wave);
        ASSERT_TRUE(x) << c.heard;
        EXPECT_NEAR(*x, c.x, 1.0f) << c.heard;
    }
    // A window at rest still draws while it plays: the playhead moves by itself.
    for (int c = 0; c < 2; ++c) app.meterLevel[c] = app.peakHold[c] = 0.0f;
    EXPECT_EQ(app.NextChange().redrawIn, 0.0);
    // Still starting, or ended: no playhead.
    fake->state = AuditionState::Starting;
    ui.Frame(app);
    EXPECT_FALSE(PlayheadX(palette::wave_area::kPlayhead, wave));
    fake->state = AuditionState::Idle;
    ui.Frame(app);
    EXPECT_FALSE(app.auditionOn);
    EXPECT_FALSE(PlayheadX(palette::wave_area::kPlayhead, wave));
    for (int c = 0; c < 2; ++c) app.meterLevel[c] = app.peakHold[c] = 0.0f;
    EXPECT_EQ(app.NextChange().redrawIn, std::numeric_limits<double>::infinity()) << "at rest again";
}

TEST_F(AuditionTest, PlayheadAndTintShowOverTheOverview) {
    FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 1000; };
    DrawFixture::Start();
    app.ConfigureHistory(1000, 20.0);
    capture->DeliverConstant(0.25f, -0.25f, 20000);
    ui.Frame(app);
    app.SetPaused(true);
    app.SetViewWindow(app.headFrame, 2000);  // the last 2 s of 20
    ui.Frame(app);
    fake = FakeAudition::last;
    Select(app.headFrame - 1500, app.headFrame - 500);
    ui.Tap(app, ImGuiKey_Enter);
    fake->heard = 500;
    ui.Frame(app);
    ASSERT_TRUE(app.auditionMarks.IsOpen());
    capture->DeliverConstant(0.25f, -0.25f, 300);  // recorded while it plays
    app.SetPaused(false);  // the view goes to the present, where the audition was recorded
    ui.Frames(app, 2);
    // The overview strip lies between the top bar and the wave area.
    const ImVec4 strip(app.waveRect.min.x, 72, app.waveRect.max.x, app.waveRect.min.y);
    EXPECT_TRUE(PlayheadX(palette::overview::kPlayhead, strip)) << "no playhead over the overview";
    EXPECT_FALSE(ReadFilledRects(Main(), palette::overview::kAudition).empty()) << "no tint over the overview";
}

TEST_F(AuditionTest, WhatAnOutputRecordsOfTheAuditionIsTintedAndNamed) {
    struct Case {
        const char* deviceId;
        bool marked;
    };
    // Only the default output hears the audition: the one followed, or chosen while it is the
    // default; not another device, nor an application.
    for (const Case c : {Case{"", true}, Case{"speakers", true}, Case{"headphones", false}, Case{"app:player", false}}) {
        SCOPED_TRACE(c.deviceId);
        StartPaused();
        app.settings.deviceId = c.deviceId;
        app.endpoints = {{"speakers", "Speakers", true, false}, {"headphones", "Headphones", false, false}};
        Select(100, 300);
        ui.Tap(app, ImGuiKey_Enter);
        fake->heard = 10;
        ui.Frame(app);
        // The capture records the audition meanwhile; live again, the view shows it.
        capture->DeliverConstant(0.1f, 0.1f, 200);
        ui.Frame(app);
        fake->state = AuditionState::Idle;  // played to its end
        ui.Frame(app);
        capture->DeliverConstant(0.1f, 0.1f, 200);
        app.SetPaused(false);
        ui.Frames(app, 2);
        const std::vector<DrawnRect> tint = ReadFilledRects(Main(), palette::wave_area::kAuditionTint);
        const ImVec4 wave(app.waveRect.min.x, app.waveRect.min.y, app.waveRect.max.x, app.waveRect.max.y);
        const DrawnText* label = FindText(MainTexts(wave, palette::wave_area::kAuditionLabel), "audition");
        EXPECT_EQ(!tint.empty(), c.marked);
        EXPECT_EQ(label != nullptr, c.marked);
        if (c.marked && !tint.empty()) {
            // From where it was first heard to a little after it ended: the frames delivered
            // since, within the view's last 400 (x = 16 + 668 ...).
            EXPECT_NEAR(tint[0].min.x, app.XOfFrame(app.headFrame - 400), 1.0f);
            EXPECT_GE(tint[0].max.x, app.XOfFrame(app.headFrame - 200));
        }
        app.Shutdown();
        app.~App();
        new (&app) App();
    }
}

TEST_F(AuditionTest, FailureIsToldAsAToast) {
    StartPaused();
    Select(100, 300);
    fake->stateOnStart = AuditionState::Starting;
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_TRUE(app.auditionOn);
    fake->failure = "Playing failed (the sound server does not answer)";
    fake->state = AuditionState::Failed;
    ui.Frame(app);
    EXPECT_FALSE(app.auditionOn);
    EXPECT_EQ(app.toastText, fake->failure);
    EXPECT_TRUE(app.toastIsError);
}

// The samples a file of `format` holds, read back as float (16-bit by full scale 32767, as
// the writer scales; 24-bit by 8388607; float as it is).
std::vector<float> FileSamples(const std::filesystem::path& file, kelp_audio::FileFormat format) {
    const std::string b = ReadFile(file);
    std::vector<float> out;
    const auto byte = [&](size_t o) { return static_cast<uint32_t>(static_cast<unsigned char>(b[o])); };
    for (size_t o = 44; o < b.size();) {
        switch (format) {
        case kelp_audio::FileFormat::Wav16:
            out.push_back(static_cast<float>(static_cast<int16_t>(byte(o) | byte(o + 1) << 8)) / 32767.0f);
            o += 2;
            break;
        case kelp_audio::FileFormat::Wav32f: {
            const uint32_t u = byte(o) | byte(o + 1) << 8 | byte(o + 2) << 16 | byte(o + 3) << 24;
            float f;
            std::memcpy(&f, &u, sizeof f);
            out.push_back(f);
            o += 4;
            break;
        }
        default: {
            int32_t v = static_cast<int32_t>(byte(o) | byte(o + 1) << 8 | byte(o + 2) << 16);
            if (v & 0x800000) v -= 0x1000000;
            out.push_back(static_cast<float>(v) / 8388607.0f);
            o += 3;
            break;
        }
        }
    }
    return out;
}

TEST_F(AuditionTest, WhatPlaysIsWhatTheFileHolds) {
    FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 48000; };
    AppFixture::Start();
    app.ConfigureHistory(48000, 6.0);
    std::vector<float> sine(2 * 48000);
    for (int i = 0; i < 48000; ++i) {
        sine[2 * i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
        sine[2 * i + 1] = -0.2f * static_cast<float>(std::sin(i * 0.031));
    }
    capture->Deliver(sine.data(), 48000);
    ui.Frame(app);
    app.SetPaused(true);
    const int64_t from = app.headFrame - 40000, to = app.headFrame - 1000;
    using kelp_audio::FileFormat;
    struct Case {
        FileFormat format;
        int fadeMs;
        bool normalize;
    };
    for (const Case c : {Case{FileFormat::Wav24, 0, false}, Case{FileFormat::Wav24, 50, true},
                         Case{FileFormat::Wav16, 20, false}, Case{FileFormat::Wav32f, 100, true}}) {
        SCOPED_TRACE(kelp_audio::FileFormatName(c.format));
        kelp_audio::ExportOptions options;
        options.format = c.format;
        options.fadeMs = c.fadeMs;
        options.normalize = c.normalize;
        const auto file = tmp.path() / "expected.wav";
        int error = 0;
        ASSERT_TRUE(WriteSnapshotFile(*app.frozen, from, to, file, options, 0, nullptr, error));
        const std::vector<float> expected = FileSamples(file, c.format);
        HistoryAudition source(app.frozen->Share(), from, to, options);
        std::vector<float> played(static_cast<size_t>(2 * (to - from)));
        // In the feed's blocks, as it reads: the shaping does not restart at a block.
        for (int64_t at = 0; at < to - from; at += 16384)
            source.Read(at, std::min<int64_t>(16384, to - from - at), played.data() + 2 * at);
        ASSERT_EQ(played.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < played.size(); ++i) differing += played[i] != expected[i];
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
