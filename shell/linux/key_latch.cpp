// The key latch for Dear ImGui 1.86 (see key_latch.h).
#include "shell/linux/key_latch.h"

void KeyLatch::OnKey(int keyIndex, bool down, bool ctrl) {
    ctrl_ = ctrl;
    if (keyIndex < 0 || keyIndex >= kKeys) return;
    if (down && !down_[keyIndex]) {
        pressed_[keyIndex] = true;
        pressCtrl_[keyIndex] = ctrl;
    }
    down_[keyIndex] = down;
}

void KeyLatch::BeforeFrame(ImGuiIO& io) {
    bool ctrl = ctrl_;
    for (int k = 0; k < kKeys; ++k) {
        if (pressed_[k]) {
            // Seen down for this frame even if already released; Control as it was at the press.
            io.KeysDown[k] = true;
            held_[k] = true;
            pressed_[k] = false;
            ctrl = ctrl || pressCtrl_[k];
        } else if (held_[k]) {
            io.KeysDown[k] = down_[k];
            held_[k] = false;
        }
    }
    io.KeyCtrl = ctrl;
}
