// The pointer queue for Dear ImGui 1.86 (see pointer_queue.h).
#include "shell/linux/pointer_queue.h"

void PointerQueue::OnMove(ImVec2 pos) {
    pos_ = pos;
    placed_ = true;
}

void PointerQueue::OnButton(int button, bool down) {
    if (button < 0 || button >= kButtons) return;
    if (changes_.size() >= kMaxChanges) changes_.clear();
    changes_.push_back({pos_, placed_, button, down});
}

void PointerQueue::BeforeFrame(ImGuiIO& io) {
    if (changes_.empty()) {
        for (int b = 0; b < kButtons; ++b) shown_[b] = io.MouseDown[b];
        shownPos_ = io.MousePos;
        return;
    }

    const Change& change = changes_.front();
    const ImVec2 pos = change.placed ? change.pos : io.MousePos;
    const bool moved = pos.x != shownPos_.x || pos.y != shownPos_.y;
    // A button still held shows one frame at the release point first: a held item follows the
    // pointer only while the button is down, so the moves before a release must arrive before it.
    const bool holdUntilThere = !change.down && shown_[change.button] && moved;
    if (!holdUntilThere) {
        shown_[change.button] = change.down;
        changes_.pop_front();
    }
    for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = shown_[b];
    io.MousePos = pos;
    shownPos_ = pos;
}
