// The shell's key latch: Dear ImGui 1.86 samples keys once per frame, so the GLFW backend alone
// would lose a key tapped between two frames. Checked through the app's own shortcuts.
#include <imgui.h>

#include "shell/linux/key_latch.h"
#include "tests/support/app_fixture.h"

namespace {

class KeyLatchTest : public AppFixture {};

// Dear ImGui 1.86 only sees key state once per frame; a tap that goes down and up between two
// frames must still count, and Control must count as it was at the press.
TEST_F(KeyLatchTest, KeysTappedBetweenFramesAreNotLost) {
    Start();
    capture->DeliverConstant(0.2f, 0.2f, 1000);
    ui.Frame(app);
    KeyLatch latch;
    ImGuiIO& io = ImGui::GetIO();
    auto frame = [&] {
        latch.BeforeFrame(io);
        ui.Frame(app);
    };
    const int space = ImGui::GetKeyIndex(ImGuiKey_Space);
    const int a = ImGui::GetKeyIndex(ImGuiKey_A);
    const int ctrlKey = 400;  // any index outside the ImGuiKey map stands for the Control key

    // Space down and up between two frames, as io would be left by the backend.
    io.KeysDown[space] = true;
    latch.OnKey(space, true, false);
    io.KeysDown[space] = false;
    latch.OnKey(space, false, false);
    frame();
    EXPECT_TRUE(app.paused);
    frame();
    frame();
    EXPECT_TRUE(app.paused) << "one tap toggles once";

    // Ctrl+A, all four events between two frames.
    latch.OnKey(ctrlKey, true, true);
    latch.OnKey(a, true, true);
    latch.OnKey(a, false, true);
    latch.OnKey(ctrlKey, false, false);
    frame();
    EXPECT_TRUE(app.hasSelection);
    frame();
    EXPECT_FALSE(io.KeyCtrl) << "Control is released again after the latched frame";
    EXPECT_FALSE(io.KeysDown[a]);
}

}  // namespace
