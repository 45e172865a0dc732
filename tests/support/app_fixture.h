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
        ui.BuildFonts(app);
        app.Init();
        capture = FakeCapture::last;
    }

    TempDir tmp;

private:
    ScopedHome home_;

protected:
    HeadlessUi ui;
    App app;
    FakeCapture* capture = nullptr;
};
