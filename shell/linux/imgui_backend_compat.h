// Where the shell meets Dear ImGui's own structures and backends, what Debian's 1.86 (Debian 12)
// and 1.90 (Debian 13) do differently, so the shell reads the same with either.
#pragma once

#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <cstring>

namespace imgui_compat {

// From 1.87 the library queues input events and hands a key pressed and released between two
// frames to successive frames itself; before, it samples the state once a frame and the shell's
// key latch holds a tapped key down for a frame. With the queue the latch only holds releases
// back (1.90 asserts on a key written to io.KeysDown beside its events), and the pointer queue
// hands the buttons over as events (see key_latch.h, pointer_queue.h).
constexpr bool kQueuesInput = IMGUI_VERSION_NUM >= 18700;

// Input handed to the library as a backend hands it (the headless tests do): 1.86 reads io's state
// once a frame, keys through io.KeyMap (here the identity map, so an ImGuiKey indexes
// io.KeysDown); from 1.87 it takes events, in order.
#if IMGUI_VERSION_NUM < 18700
inline void PrepareKeyInput(ImGuiIO& io) {
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
}
inline void FeedKey(ImGuiIO& io, ImGuiKey key, bool down) { io.KeysDown[io.KeyMap[key]] = down; }
// A letter as GLFW reports it ('A'..'Z'; past the identity map's slots).
inline void FeedLetter(ImGuiIO& io, char upper, bool down) { io.KeysDown[static_cast<int>(upper)] = down; }
inline void FeedCtrl(ImGuiIO& io, bool down) { io.KeyCtrl = down; }
inline void FeedMousePos(ImGuiIO& io, ImVec2 pos) { io.MousePos = pos; }
inline void FeedMouseButton(ImGuiIO& io, int button, bool down) { io.MouseDown[button] = down; }
inline void FeedShift(ImGuiIO& io, bool down) { io.KeyShift = down; }
inline void FeedWheel(ImGuiIO& io, float horizontal, float vertical) {
    io.MouseWheelH += horizontal;
    io.MouseWheel += vertical;
}
#else
inline void PrepareKeyInput(ImGuiIO&) {}
inline void FeedKey(ImGuiIO& io, ImGuiKey key, bool down) { io.AddKeyEvent(key, down); }
inline void FeedLetter(ImGuiIO& io, char upper, bool down) {
    io.AddKeyEvent(static_cast<ImGuiKey>(ImGuiKey_A + (upper - 'A')), down);
}
inline void FeedCtrl(ImGuiIO& io, bool down) { io.AddKeyEvent(ImGuiMod_Ctrl, down); }
inline void FeedMousePos(ImGuiIO& io, ImVec2 pos) { io.AddMousePosEvent(pos.x, pos.y); }
inline void FeedMouseButton(ImGuiIO& io, int button, bool down) { io.AddMouseButtonEvent(button, down); }
inline void FeedShift(ImGuiIO& io, bool down) { io.AddKeyEvent(ImGuiMod_Shift, down); }
inline void FeedWheel(ImGuiIO& io, float horizontal, float vertical) { io.AddMouseWheelEvent(horizontal, vertical); }
#endif

// Like ImVector's assignment, but reuses the capacity instead of freeing it first (a steady
// stream of frames copied allocates nothing).
template <typename T>
void CopyInto(ImVector<T>& to, const ImVector<T>& from) {
    to.resize(from.Size);
    if (from.Size > 0) std::memcpy(to.Data, from.Data, static_cast<size_t>(from.Size) * sizeof(T));
}

// `to` becomes a copy of `from` that draws `lists` instead of `from`'s command lists. 1.86 points
// at an array (here the storage of `lists`, which must outlive `to`); from 1.89.8 the draw data
// holds its own vector, which is filled in place: a plain copy would free and allocate it each
// frame.
inline void CopyDrawData(ImDrawData& to, const ImDrawData& from, const ImVector<ImDrawList*>& lists) {
    to.Valid = from.Valid;
    to.CmdListsCount = lists.Size;
    to.TotalIdxCount = from.TotalIdxCount;
    to.TotalVtxCount = from.TotalVtxCount;
    to.DisplayPos = from.DisplayPos;
    to.DisplaySize = from.DisplaySize;
    to.FramebufferScale = from.FramebufferScale;
#if IMGUI_VERSION_NUM >= 18980
    to.CmdLists.resize(lists.Size);
    if (lists.Size > 0) std::memcpy(to.CmdLists.Data, lists.Data, static_cast<size_t>(lists.Size) * sizeof(ImDrawList*));
#else
    to.CmdLists = lists.Data;
#endif
}

// The pointer's moves, for the GLFW backend: 1.86's backend has no callback for them (it reads
// the pointer in its NewFrame); from 1.87 it queues each one.
inline void ForwardCursorPos(GLFWwindow* window, double x, double y) {
#if IMGUI_VERSION_NUM >= 18700
    ImGui_ImplGlfw_CursorPosCallback(window, x, y);
#else
    (void)window, (void)x, (void)y;
#endif
}

}  // namespace imgui_compat
