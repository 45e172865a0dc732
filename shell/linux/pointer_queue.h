// Dear ImGui 1.86 reads the pointer once per frame: the GLFW backend takes where the pointer is as
// the frame begins and counts a press seen since the last frame as held for that one frame. A
// gesture whose press, moves and release all fall between two frames (a quick flick, a busy
// machine, xdotool) then reaches the app as a click at its end point: a selection made that fast
// is lost, and a press inside the selection that is already outside it when the frame begins starts
// a new selection instead of a drag-out. The shell reports every pointer event here as well;
// BeforeFrame hands the button changes to the frames one at a time, each at the position it
// happened at. Later Dear ImGui versions (1.87 on) queue input themselves, but let a release that
// follows moves arrive in the same frame as those moves, so a fast selection still loses its end:
// there the backend keeps the pointer's moves and the queue hands over the buttons (as events),
// moving the pointer back to where each change happened.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <cstddef>
#include <deque>

class PointerQueue {
public:
    // From the cursor-position callback (window coordinates).
    void OnMove(ImVec2 pos);
    // From the mouse-button callback (with Dear ImGui 1.86, after the backend has seen it; later,
    // instead of the backend).
    void OnButton(int button, bool down);
    // The pointer left the window: no position until the next move.
    void OnLeave() { placed_ = false; }
    // After the backend's NewFrame, right before ImGui::NewFrame.
    void BeforeFrame(ImGuiIO& io);

private:
    static constexpr int kButtons = 5;
    // More changes than a user makes between two frames; past it the queue gives up and the
    // backend's own reading stands.
    static constexpr std::size_t kMaxChanges = 64;
    struct Change {
        ImVec2 pos;
        bool placed;  // a move was reported before it; otherwise the frame's own position is used
        int button;
        bool down;
    };

    std::deque<Change> changes_;
    ImVec2 pos_{0.0f, 0.0f};
    bool placed_ = false;          // pos_ holds a reported position
    bool shown_[kButtons] = {};    // the buttons as the last frame showed them
    ImVec2 shownPos_{-FLT_MAX, -FLT_MAX};  // where the last frame showed the pointer
    bool behind_ = false;          // the last frame showed a change's position, not the newest
};
