// The headless Dear ImGui fixture; input reaches the library as a backend hands it (see
// imgui_backend_compat.h).
#include "tests/support/headless_ui.h"

#include <imgui_internal.h>

#include "app/app.h"
#include "shell/linux/imgui_backend_compat.h"

// Runs Dear ImGui frames with no window or renderer, leaving the draw lists to be inspected. Input
// is fed into the current context's IO and takes effect in the next Frame, which wraps the body in
// NewFrame and Render. The gestures (Press, DragTo, Tap) combine the two, feeding input and then
// running frames. One of the font builders has to run before the first frame.
HeadlessUi::HeadlessUi(ImVec2 displaySize) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize;
    // As the OpenGL renderer does: long draw lists may pass 64K vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    imgui_compat::PrepareKeyInput(io);
}

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(context_);
}

void HeadlessUi::BuildFonts(App& app, float scale) {
    app.SetupFontsAndStyle(scale, 1.0f);
    int w = 0, h = 0;
    // Asking for the pixels also builds the atlas, which owns them, so the destructor does not
    // free them.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels_, &w, &h);
    // Nothing is uploaded; the id just travels along in the draw commands.
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

void HeadlessUi::BuildDefaultFont() {
    ImGui::GetIO().Fonts->AddFontDefault();
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels_, &w, &h);
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

void HeadlessUi::SetDisplaySize(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }
void HeadlessUi::MouseMove(ImVec2 pos) {
    imgui_compat::FeedMousePos(ImGui::GetIO(), pos);
    mousePos_ = pos;
}
void HeadlessUi::MouseButton(bool down, int button) { imgui_compat::FeedMouseButton(ImGui::GetIO(), button, down); }
void HeadlessUi::Key(ImGuiKey key, bool down) { imgui_compat::FeedKey(ImGui::GetIO(), key, down); }
void HeadlessUi::Letter(char upper, bool down) { imgui_compat::FeedLetter(ImGui::GetIO(), upper, down); }
void HeadlessUi::Ctrl(bool down) { imgui_compat::FeedCtrl(ImGui::GetIO(), down); }
void HeadlessUi::Shift(bool down) { imgui_compat::FeedShift(ImGui::GetIO(), down); }
// FeedWheel takes the horizontal amount first.
void HeadlessUi::Wheel(float vertical, float horizontal) { imgui_compat::FeedWheel(ImGui::GetIO(), horizontal, vertical); }
void HeadlessUi::Type(ImWchar c) { ImGui::GetIO().AddInputCharacter(c); }

void HeadlessUi::Frame(const std::function<void()>& body, double dt) {
    // ImGui asserts that the time step is above zero after the first frame.
    ImGui::GetIO().DeltaTime = static_cast<float>(dt);
    ImGui::NewFrame();
    body();
    ImGui::Render();
}

void HeadlessUi::Frame(App& app, double dt) {
    Frame([&] { app.Frame(); }, dt);
}

void HeadlessUi::Frames(App& app, int n, double dt) {
    for (int i = 0; i < n; ++i) Frame(app, dt);
}

void HeadlessUi::Press(App& app, ImVec2 pos) {
    // Moved first, so that the button goes down at `pos` and not at the previous position.
    MouseMove(pos);
    MouseButton(true);
    Frame(app);
}

void HeadlessUi::Release(App& app, ImVec2 pos) {
    MouseMove(pos);
    MouseButton(false);
    Frame(app);
}

void HeadlessUi::DragTo(App& app, ImVec2 pos, int steps) {
    // Read before the loop, as MouseMove overwrites it. From x = 100 to 200 in 4 steps, the frames
    // see 125, 150, 175 and 200. The button is left as it is, so a real drag needs Press before
    // and Release after.
    const ImVec2 from = mousePos_;
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        MouseMove(ImVec2(from.x + (pos.x - from.x) * t, from.y + (pos.y - from.y) * t));
        Frame(app);
    }
}

void HeadlessUi::Tap(App& app, ImGuiKey key, bool ctrl) {
    // Set before the key so that one frame sees both. With `ctrl` false this also lets go of a
    // Ctrl the caller was holding.
    Ctrl(ctrl);
    Key(key, true);
    Frame(app);
    Key(key, false);
    Ctrl(false);
    Frame(app);
}

ImDrawList* HeadlessUi::WindowDrawList(const char* windowName) {
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    return window ? window->DrawList : nullptr;
}

void HeadlessUi::TapLetter(App& app, char upper) {
    // Leaves the modifiers alone, so a Ctrl or Shift held by the caller applies to the letter.
    Letter(upper, true);
    Frame(app);
    Letter(upper, false);
    Frame(app);
}
