// Dear ImGui without a window: a context with a display size, a built font atlas, injected mouse
// and keys, and frames run on demand. One per test (the constructor makes the context current).
#pragma once

#include <cfloat>
#include <functional>

#include <imgui.h>

class App;

class HeadlessUi {
public:
    explicit HeadlessUi(ImVec2 displaySize = ImVec2(1100, 460));
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // Builds the app's fonts and style (as the shell does) and the atlas texture NewFrame needs.
    void BuildFonts(App& app, float scale = 1.0f);
    // The built-in font only, for tests that draw without an App.
    void BuildDefaultFont();

    void SetDisplaySize(ImVec2 size);
    // Input for the following frames (held until changed).
    void MouseMove(ImVec2 pos);
    void MouseButton(bool down, int button = ImGuiMouseButton_Left);
    void Key(ImGuiKey key, bool down);
    // A letter key ('A'..'Z'), as the shell's backend reports it.
    void Letter(char upper, bool down);
    void Ctrl(bool down);
    void Shift(bool down);
    // Wheel notches for the next frame only (positive: away from the user, or to the left).
    void Wheel(float vertical, float horizontal = 0.0f);
    // A character typed, for the next frame only.
    void Type(ImWchar c);

    // One complete frame: NewFrame, body (or app.Frame()), Render.
    void Frame(App& app, double dt = 1.0 / 60.0);
    void Frame(const std::function<void()>& body, double dt = 1.0 / 60.0);
    void Frames(App& app, int n, double dt = 1.0 / 60.0);
    // Press or release at `pos` and run one frame (a click is Press + Release).
    void Press(App& app, ImVec2 pos);
    void Release(App& app, ImVec2 pos);
    void DragTo(App& app, ImVec2 pos, int steps = 4);
    // Holds the key for one frame and releases it in the next.
    void Tap(App& app, ImGuiKey key, bool ctrl = false);
    void TapLetter(App& app, char upper);

    // Makes this one's context current again after another HeadlessUi was made (a benchmark
    // that keeps one across others).
    void MakeCurrent() { ImGui::SetCurrentContext(context_); }

    // The draw list of the "##main" window after the last frame (null if it was not drawn).
    static ImDrawList* WindowDrawList(const char* windowName = "##main");

private:
    ImGuiContext* context_ = nullptr;
    unsigned char* pixels_ = nullptr;
    ImVec2 mousePos_{-FLT_MAX, -FLT_MAX};  // the last position handed over (1.87+ queues it)
};
