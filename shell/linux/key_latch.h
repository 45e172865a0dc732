// Dear ImGui 1.86 samples key state once per frame, so a key pressed and released between two
// frames (a quick tap, or xdotool) is never seen as pressed. The shell reports every key event
// here as well; BeforeFrame then holds a tapped key down for one frame and lets it go in the next.
// Later versions (1.87 on) queue the key events themselves and hand a key's press and release to
// two frames, but take another key's release with a press: Control let go right after C reaches
// the frame with C, which then sees C without Control. There the releases wait here and reach the
// library a frame late (HoldRelease, ReleaseHeld).
#pragma once

#include <imgui.h>

#include <vector>

class KeyLatch {
public:
    // From the backend's key callback, after the backend has updated io. `ctrl`: a Control key
    // is down at this moment.
    void OnKey(int keyIndex, bool down, bool ctrl);
    // Right before ImGui::NewFrame.
    void BeforeFrame(ImGuiIO& io);

    // With the library's own queue: a release from the backend's key callback, kept back.
    void HoldRelease(int key, int scancode, int mods) { heldReleases_.push_back({key, scancode, mods}); }
    // Right before ImGui::NewFrame: hands `release(key, scancode, mods)` the releases held since
    // before the last frame; those since then wait for the next.
    template <typename Release>
    void ReleaseHeld(Release release) {
        for (const KeyEvent& e : due_) release(e.key, e.scancode, e.mods);
        due_.swap(heldReleases_);
        heldReleases_.clear();
    }

private:
    static constexpr int kKeys = 512;
    bool down_[kKeys] = {};        // the key's real state
    bool pressed_[kKeys] = {};     // pressed since the last frame began
    bool pressCtrl_[kKeys] = {};   // Control was down at that press
    bool held_[kKeys] = {};        // held down by the latch in the last frame
    bool ctrl_ = false;

    struct KeyEvent {
        int key, scancode, mods;
    };
    std::vector<KeyEvent> heldReleases_;  // since the last frame
    std::vector<KeyEvent> due_;            // from before the last frame: handed over next
};
