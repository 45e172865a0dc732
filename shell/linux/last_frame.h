// A copy of the last frame's draw data, so the window can be painted again while the program
// waits inside the next frame (the folder picker) without building a new one: by then the UI
// library has already begun overwriting its own draw lists.
#pragma once

#include <memory>
#include <vector>

#include <imgui.h>

class LastFrame {
public:
    // Copies the command, index and vertex buffers of `data` (keeping the storage of earlier
    // copies, so a steady stream of frames allocates nothing).
    void Keep(const ImDrawData& data);
    // Drops the copy, e.g. when the font texture it names is replaced.
    void Forget() { held_ = false; }
    bool Held() const { return held_; }
    // The copy, ready for the renderer backend; only while Held().
    ImDrawData* Data() { return &data_; }

private:
    std::vector<std::unique_ptr<ImDrawList>> lists_;
    ImVector<ImDrawList*> pointers_;
    ImDrawData data_;
    bool held_ = false;
};
