// An App with a headless UI, the fake capture and the recording platform, in a private home
// folder. Init() is left to the test so it can script the capture first via FakeCapture::last
// after the call, or fake_platform before it.
#pragma once

#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/support/fake_capture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

// Builds an app's fonts and runs App::Init with the fake capture, as the shell does with the real
// one: the one way a test starts an App (AppFixture::Start, and tests that need a second App).
inline void StartHeadlessApp(HeadlessUi& ui, App& app, WaveTextureHost* textures = nullptr) {
    ui.BuildFonts(app);
    app.Init(AppHost{&FakeCapture::Create, textures});
}

class AppFixture : public ::testing::Test {
protected:
    AppFixture() : home_(tmp.path()) {
        fake_platform::Reset();
        FakeCapture::onCreate = nullptr;
    }
    ~AppFixture() override { FakeCapture::onCreate = nullptr; }

    // Builds fonts and runs App::Init, as the shell does.
    void Start(ImVec2 display = ImVec2(1100, 460)) {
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
        app.ring.Configure(534, 2.0);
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
