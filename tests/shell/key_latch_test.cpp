// The shell's key latch: Dear ImGui 1.86 samples keys once per frame, so the GLFW backend alone
// would lose a key tapped between two frames. Checked through the app's own shortcuts. From 1.87
// the library queues the backend's key events itself and the shell leaves the latch out: the
// same taps, handed over as that backend hands them, must count the same way.
#include <imgui.h>

#include <functional>

#include "shell/linux/imgui_backend_compat.h"
#include "shell/linux/key_latch.h"
#include "tests/support/app_fixture.h"

namespace {

class KeyLatchTest : public AppFixture {};

// A tap that goes down and up between two frames must still count, and Control must count as it
// was at the press, whichever order the window system reports the releases in.
TEST_F(KeyLatchTest, KeysTappedBetweenFramesAreNotLost) {
    Start();
    capture->DeliverConstant(0.2f, 0.2f, 1000);
    ui.Frame(app);
    KeyLatch latch;
    ImGuiIO& io = ImGui::GetIO();
    const int ctrlKey = 400;  // any index outside the ImGuiKey map stands for the Control key
    bool ctrlDown = false;
    // A key event as the backend reports it: with 1.86 io as the backend leaves it and the latch
    // told; later, a press queued at once (with Control as it is then) and a release held back.
    auto key = [&](ImGuiKey k, bool down) {
        if (imgui_compat::kQueuesInput) {
            if (!down) return latch.HoldRelease(k, 0, 0);
            imgui_compat::FeedCtrl(io, ctrlDown);
            return imgui_compat::FeedKey(io, k, true);
        }
        io.KeysDown[ImGui::GetKeyIndex(k)] = down;
        latch.OnKey(ImGui::GetKeyIndex(k), down, ctrlDown);
    };
    auto ctrl = [&](bool down) {
        ctrlDown = down;
        if (!imgui_compat::kQueuesInput) return latch.OnKey(ctrlKey, down, down);
        if (!down) return latch.HoldRelease(ctrlKey, 0, 0);
        imgui_compat::FeedCtrl(io, true);
    };
    // A frame as the shell builds it.
    auto frame = [&] {
        if (imgui_compat::kQueuesInput) {
            latch.ReleaseHeld([&](int k, int, int) {
                if (k == ctrlKey)
                    imgui_compat::FeedCtrl(io, false);
                else
                    imgui_compat::FeedKey(io, static_cast<ImGuiKey>(k), false);
            });
        } else {
            latch.BeforeFrame(io);
        }
        ui.Frame(app);
    };

    // Space down and up between two frames.
    key(ImGuiKey_Space, true);
    key(ImGuiKey_Space, false);
    frame();
    EXPECT_TRUE(app.paused);
    frame();
    frame();
    EXPECT_TRUE(app.paused) << "one tap toggles once";

    // Ctrl+A, its events between frames as a quick user's (or xdotool's) arrive.
    struct Case {
        const char* name;
        std::function<void()> events;
    };
    const Case cases[] = {
        {"all four between two frames",
         [&] { ctrl(true), key(ImGuiKey_A, true), key(ImGuiKey_A, false), ctrl(false), frame(); }},
        {"Control let go before the letter",
         [&] { ctrl(true), key(ImGuiKey_A, true), ctrl(false), key(ImGuiKey_A, false), frame(); }},
        {"Control a frame ahead, let go with the letter's press",
         [&] { ctrl(true), frame(), key(ImGuiKey_A, true), ctrl(false), frame(), key(ImGuiKey_A, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.hasSelection = false;
        c.events();
        EXPECT_TRUE(app.hasSelection);
        frame();
        frame();
        EXPECT_FALSE(io.KeyCtrl) << "Control is released again after the latched frame";
        EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_A));
    }
}

}  // namespace
