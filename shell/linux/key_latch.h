// Dear ImGui 1.86 samples key state once per frame, so a key pressed and released between two
// frames (a quick tap, or xdotool) is never seen as pressed. The shell reports every key event
// here as well; BeforeFrame then holds a tapped key down for one frame and lets it go in the next.
#pragma once

#include <imgui.h>

class KeyLatch {
public:
    // From the backend's key callback, after the backend has updated io. `ctrl`: a Control key
    // is down at this moment.
    void OnKey(int keyIndex, bool down, bool ctrl);
    // Right before ImGui::NewFrame.
    void BeforeFrame(ImGuiIO& io);

private:
    static constexpr int kKeys = 512;
    bool down_[kKeys] = {};        // the key's real state
    bool pressed_[kKeys] = {};     // pressed since the last frame began
    bool pressCtrl_[kKeys] = {};   // Control was down at that press
    bool held_[kKeys] = {};        // held down by the latch in the last frame
    bool ctrl_ = false;
};
