// An App with a headless UI, the fake capture and the recording platform, in a private home
// folder. Init() is left to the test so it can script the capture first via FakeCapture::last
// after the call, or fake_platform before it.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/support/fake_audition.h"
#include "tests/support/fake_capture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

// Builds an app's fonts and runs App::Init with the fake capture, as the shell does with the real
// one: the one way a test starts an App (AppFixture::Start, and tests that need a second App).
inline void StartHeadlessApp(HeadlessUi& ui, App& app, WaveTextureHost* textures = nullptr) {
    ui.BuildFonts(app);
    app.Init(AppHost{&FakeCapture::Create, textures, &FakeAudition::Create});
}

// One lane of the history the view draws, oldest frame first, read as the drawing reads it.
inline std::vector<float> ViewLane(App& app, int lane) {
    const int64_t n = app.view.count;
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    if (n > 0 && app.view.source) app.view.source->ReadFloat(app.headFrame - n, n, l.data(), r.data());
    return lane == 0 ? l : r;
}

class AppFixture : public ::testing::Test {
protected:
    AppFixture() : home_(tmp.path()) {
        fake_platform::Reset();
        FakeCapture::onCreate = nullptr;
    }
    ~AppFixture() override { FakeCapture::onCreate = nullptr; }

    // Builds fonts and runs App::Init, as the shell does. Unless the test wrote a settings file of
    // its own, the history is 6 s: the view then holds all of it, as most tests want.
    void Start(ImVec2 display = ImVec2(1100, 460)) {
        const std::filesystem::path settingsFile = tmp.path() / ".config" / "Wavepluck" / "settings.json";
        if (!std::filesystem::exists(std::filesystem::symlink_status(settingsFile))) WriteFile(settingsFile, "{\"bufferSeconds\": 6}\n");
        ui.SetDisplaySize(display);
        StartHeadlessApp(ui, app);
        capture = FakeCapture::last;
    }
    // Start() with a history whose frames map one-to-one onto points: the default window's wave
    // area is 1068 points wide from x = 16, and a ring of 534 Hz x 2 s holds 1068 frames, so once
    // the next frame has copied them frame f sits at x = 16 + f.
    void StartOneFramePerPoint() {
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 534; };
        Start();
        app.ConfigureHistory(534, 2.0);
        capture->DeliverConstant(0.5f, -0.5f, 1068);
    }

    TempDir tmp;

private:
    ScopedHome home_;

protected:
    HeadlessUi ui;
    App app;
    FakeCapture* capture = nullptr;
};
