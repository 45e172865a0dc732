// The pointer queue (see pointer_queue.h).
#include "shell/linux/pointer_queue.h"

#include "shell/linux/imgui_backend_compat.h"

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
        // The backend's moves were taken before the last change's position was handed over: the
        // pointer catches up with where it is now, unless it has left since.
        if (imgui_compat::kQueuesInput && behind_ && placed_) {
            imgui_compat::FeedMousePos(io, pos_);
            shownPos_ = pos_;
        }
        behind_ = false;
        return;
    }

    const Change& change = changes_.front();
    const ImVec2 pos = change.placed ? change.pos : io.MousePos;
    const bool moved = pos.x != shownPos_.x || pos.y != shownPos_.y;
    // A button still held shows one frame at the release point first: a held item follows the
    // pointer only while the button is down, so the moves before a release must arrive before it.
    const bool holdUntilThere = !change.down && shown_[change.button] && moved;
    const int button = change.button;
    if (!holdUntilThere) {
        shown_[button] = change.down;
        changes_.pop_front();
    }
    // The position first: a queue that meets a move after a button change leaves it for the next frame.
    imgui_compat::FeedMousePos(io, pos);
    if (imgui_compat::kQueuesInput) {
        if (!holdUntilThere) imgui_compat::FeedMouseButton(io, button, shown_[button]);
    } else {
        for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = shown_[b];
    }
    shownPos_ = pos;
    behind_ = true;
}
