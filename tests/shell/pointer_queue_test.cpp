// The shell's pointer queue: Dear ImGui 1.86 reads the pointer once per frame, so a gesture that
// falls between two frames would reach the app as a click at its end point. Checked through the
// app's wave-area gestures, with io left each frame the way the GLFW backend leaves it. From 1.87
// the library queues the backend's events itself, moves and releases in one frame: there the
// backend takes only the moves and the queue the buttons.
#include <imgui.h>

#include "shell/linux/imgui_backend_compat.h"
#include "shell/linux/pointer_queue.h"
#include "tests/support/app_fixture.h"

namespace {

// Frame f sits at x = 16 + f.
class PointerQueueTest : public AppFixture {
protected:
    void SetUp() override {
        StartOneFramePerPoint();
        Move(At(500));
        Frame();
        ASSERT_EQ(app.headFrame, 1068);
        ASSERT_DOUBLE_EQ(app.FramesPerPixel(), 1.0);
    }
    static ImVec2 At(float x) { return ImVec2(x, 230); }

    // What GLFW reports between two frames (from 1.87 the backend queues each move as it comes).
    void Move(ImVec2 pos) {
        if (imgui_compat::kQueuesInput) imgui_compat::FeedMousePos(ImGui::GetIO(), pos);
        pos_ = pos;
        queue_.OnMove(pos);
    }
    void Button(bool down) {
        justPressed_ = justPressed_ || down;
        down_ = down;
        queue_.OnButton(0, down);
    }
    // One frame: with 1.86 the backend's reading (where the pointer is now; a press since the last
    // frame counts as held), then the queue, then the app.
    void Frame() {
        ImGuiIO& io = ImGui::GetIO();
        if (!imgui_compat::kQueuesInput) {
            io.MousePos = pos_;
            io.MouseDown[0] = justPressed_ || down_;
        }
        justPressed_ = false;
        queue_.BeforeFrame(io);
        ui.Frame(app);
    }

    PointerQueue queue_;
    ImVec2 pos_;
    bool down_ = false;
    bool justPressed_ = false;
};

TEST_F(PointerQueueTest, SelectionMadeBetweenTwoFramesSpansItsPressAndRelease) {
    Move(At(216));
    Button(true);
    for (float x = 266; x <= 516; x += 50) Move(At(x));
    Button(false);
    Move(At(616));
    for (int i = 0; i < 4; ++i) Frame();
    ASSERT_TRUE(app.hasSelection) << "taken for a click at its end point";
    EXPECT_EQ(app.selStart, 200);
    EXPECT_EQ(app.selEnd, 500);
    EXPECT_EQ(app.dragMode, DragMode::None);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 616.0f) << "the pointer stayed where the release was";
}

// A press inside the selection that has moved on before the next frame is a drag-out; the pointer
// may already be outside the selection (or the window) when the frame begins.
TEST_F(PointerQueueTest, PressInsideTheSelectionThatMovedOnBeforeTheFrameDragsOut) {
    app.SetPaused(true);
    app.hasSelection = true;
    app.selStart = 200;
    app.selEnd = 500;
    Move(At(366));
    Button(true);
    Move(At(700));
    Move(ImVec2(700, 600));
    Frame();
    Frame();
    ASSERT_EQ(fake_platform::Get().drags.size(), 1u) << "no drag-out was asked for";
    EXPECT_EQ(app.selStart, 200);
    EXPECT_EQ(app.selEnd, 500) << "the press started a new selection instead";
}

// Events that come one per frame keep their timing: a press is seen in the next frame, a release
// where the pointer did not move in the frame after it.
TEST_F(PointerQueueTest, GesturesSpreadOverFramesAreNotDelayed) {
    Move(At(216));
    Frame();
    Button(true);
    Frame();
    EXPECT_TRUE(ImGui::IsMouseClicked(ImGuiMouseButton_Left));
    EXPECT_EQ(app.dragMode, DragMode::NewSelection);
    Move(At(516));
    Frame();
    EXPECT_EQ(app.selEnd, 500);
    Button(false);
    Frame();
    EXPECT_TRUE(ImGui::IsMouseReleased(ImGuiMouseButton_Left));
    EXPECT_EQ(app.dragMode, DragMode::None);
    EXPECT_TRUE(app.hasSelection);
}

}  // namespace
