// The window's life and its frames. GLFW's callbacks are wrapped: each passes the event on to the
// backend (and counts it, since any event may change the picture), except presses while code
// waits inside a frame, which the window does not take, as under a modal dialog; releases pass so
// nothing stays down.
#include "shell/linux/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/modal_wait.h"
#include "platform/platform.h"
#include "shell/linux/delta_time.h"
#include "shell/linux/frame_fit.h"
#include "shell/linux/imgui_backend_compat.h"
#include "shell/linux/minimised_start.h"
#include "shell/linux/options.h"
#include "shell/linux/screenshot.h"

namespace shell_linux {

namespace {

constexpr const char* kTitle = "Wavepluck";
// Content size in points; on X11 a point is a pixel times the window's content scale.
constexpr int kWidth = 1100;
constexpr int kHeight = 460;
constexpr int kMinWidth = 360;
constexpr int kMinHeight = 210;
constexpr const char* kGlslVersion = "#version 150";
constexpr int kScreenshotFrames = 3;
constexpr const char* kFrameFile = "window.json";

std::string g_glfwError;
volatile sig_atomic_t g_quitRequested = 0;

// GLFW reports errors here; Open words the one line the user sees.
void RememberGlfwError(int, const char* description) {
    g_glfwError = description != nullptr ? description : "";
    std::replace(g_glfwError.begin(), g_glfwError.end(), '\n', ' ');
}

// The text fields' clipboard, ours rather than the backend's (see linux_platform.h): a paste must
// never wait for an answer that only this thread could give.
const char* ClipboardTextForImGui(void*) {
    static std::string pasted;
    pasted = platform_linux::ClipboardText();
    return pasted.c_str();
}
void CopyTextForImGui(void*, const char* text) { platform_linux::CopyTextToClipboard(text != nullptr ? text : ""); }

float ContentScale(GLFWwindow* window) {
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// Every monitor's work area, the primary first.
std::vector<WindowFrame> WorkAreas() {
    std::vector<WindowFrame> areas;
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        WindowFrame a;
        glfwGetMonitorWorkarea(monitors[i], &a.x, &a.y, &a.width, &a.height);
        if (monitors[i] == primary)
            areas.insert(areas.begin(), a);
        else
            areas.push_back(a);
    }
    return areas;
}

// The largest window side the current context's driver renders.
int MaxDrawableSide() {
    GLint renderbuffer = 0;
    GLint texture = 0;
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    return LargestDrawableSide({renderbuffer, texture, viewport[0], viewport[1]});
}

}  // namespace

struct Window::Callbacks {
    static Window& Of(GLFWwindow* window) { return *static_cast<Window*>(glfwGetWindowUserPointer(window)); }

    static void Key(GLFWwindow* window, int key, int scancode, int action, int mods) {
        Window& self = Of(window);
        ++self.events_;
        if (action != GLFW_RELEASE && platform_linux::InModalWait()) return;
        if (imgui_compat::kQueuesInput && action == GLFW_RELEASE)
            self.latch_.HoldRelease(key, scancode, mods);
        else
            ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
        self.latch_.OnKey(key, action != GLFW_RELEASE, ImGui::GetIO().KeyCtrl);

        constexpr int kModifiers = GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT | GLFW_MOD_SUPER;
        if (action != GLFW_PRESS || (mods & kModifiers) != GLFW_MOD_CONTROL) return;
        if (key == GLFW_KEY_Q || key == GLFW_KEY_W) glfwSetWindowShouldClose(window, GLFW_TRUE);
        if (key == GLFW_KEY_M) glfwIconifyWindow(window);
    }
    static void Char(GLFWwindow* window, unsigned int c) {
        ++Of(window).events_;
        if (!platform_linux::InModalWait()) ImGui_ImplGlfw_CharCallback(window, c);
    }
    static void MouseButton(GLFWwindow* window, int button, int action, int mods) {
        Window& self = Of(window);
        ++self.events_;
        if (action == GLFW_PRESS && platform_linux::InModalWait()) return;
        // With the library's own queue the pointer queue alone hands the buttons over.
        if (!imgui_compat::kQueuesInput) ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
        self.pointer_.OnButton(button, action == GLFW_PRESS);
    }
    static void CursorPos(GLFWwindow* window, double x, double y) {
        Window& self = Of(window);
        ++self.events_;
        imgui_compat::ForwardCursorPos(window, x, y);
        self.pointer_.OnMove(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    }
    static void Scroll(GLFWwindow* window, double dx, double dy) {
        ++Of(window).events_;
        if (!platform_linux::InModalWait()) ImGui_ImplGlfw_ScrollCallback(window, dx, dy);
    }
    // The frame rate follows the focus; the pointer leaving clears the wave area's mouse line.
    static void Focus(GLFWwindow* window, int focused) {
        ++Of(window).events_;
        ImGui_ImplGlfw_WindowFocusCallback(window, focused);
    }
    static void CursorEnter(GLFWwindow* window, int entered) {
        Window& self = Of(window);
        ++self.events_;
        ImGui_ImplGlfw_CursorEnterCallback(window, entered);
        if (!entered) self.pointer_.OnLeave();
    }
    static void Moved(GLFWwindow* window, int, int) { Of(window).RememberNormalFrame(); }
    // A new size, a return from the taskbar and an expose each leave the window's contents to
    // be painted whole.
    static void Resized(GLFWwindow* window, int, int) {
        Window& self = Of(window);
        ++self.events_;
        self.damage_.Invalidate();
        self.RememberNormalFrame();
    }
    static void Iconify(GLFWwindow* window, int iconified) {
        Window& self = Of(window);
        ++self.events_;
        self.damage_.Invalidate();
        self.iconified_ = iconified != 0;
    }
    static void Damage(GLFWwindow* window) {
        Window& self = Of(window);
        ++self.events_;
        self.damage_.Invalidate();
        self.damaged_ = true;
    }
};

void RequestQuit() { g_quitRequested = 1; }

bool Window::Open(const char* program, std::string& needs) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        needs = std::string("an X11 display (DISPLAY is not set); ") + HeadlessHint(program);
        return false;
    }
    glfwSetErrorCallback(&RememberGlfwError);
    if (!glfwInit()) {
        needs = std::string("an X11 display (cannot open display \"") + Printable(display) + "\"); " +
                HeadlessHint(program);
        return false;
    }
    glfwUp_ = true;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    float monitorScale = 1.0f;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
        float y = 1.0f;
        glfwGetMonitorContentScale(primary, &monitorScale, &y);
        if (monitorScale <= 0.0f) monitorScale = 1.0f;
    }
    window_ = glfwCreateWindow(static_cast<int>(kWidth * monitorScale), static_cast<int>(kHeight * monitorScale), kTitle,
                               nullptr, nullptr);
    if (window_ == nullptr) {
        needs = "OpenGL 3.2 (" + (g_glfwError.empty() ? std::string("no such context") : g_glfwError) + ")";
        Close();
        return false;
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    subBuffer_.Start(window_);
    glfwSetWindowUserPointer(window_, this);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    // Ours replace the backend's; each passes the event on to the backend first (1.86's backend
    // has no cursor-position callback: the pointer queue alone listens there).
    glfwSetKeyCallback(window_, &Callbacks::Key);
    glfwSetCharCallback(window_, &Callbacks::Char);
    glfwSetMouseButtonCallback(window_, &Callbacks::MouseButton);
    glfwSetCursorPosCallback(window_, &Callbacks::CursorPos);
    glfwSetScrollCallback(window_, &Callbacks::Scroll);
    glfwSetWindowFocusCallback(window_, &Callbacks::Focus);
    glfwSetCursorEnterCallback(window_, &Callbacks::CursorEnter);
    ImGui::GetIO().GetClipboardTextFn = &ClipboardTextForImGui;
    ImGui::GetIO().SetClipboardTextFn = &CopyTextForImGui;
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion)) {
        needs = "OpenGL 3.2 (its functions could not be loaded)";
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        Close();
        return false;
    }
    imguiUp_ = true;
    return true;
}

void Window::Place() {
    const float scale = ContentScale(window_);
    frameFile_ = platform::SettingsDirectory() / kFrameFile;
    maxSide_ = MaxDrawableSide();
    FrameRules rules;
    rules.defaultWidth = static_cast<int>(kWidth * scale);
    rules.defaultHeight = static_cast<int>(kHeight * scale);
    rules.minWidth = static_cast<int>(kMinWidth * scale);
    rules.minHeight = static_cast<int>(kMinHeight * scale);
    rules.maxSide = maxSide_;
    const Placement placement = FitFrame(LoadWindowFrame(frameFile_), WorkAreas(), rules);
    glfwSetWindowSize(window_, placement.width, placement.height);
    positioned_ = placement.positioned;
    placedX_ = placement.x;
    placedY_ = placement.y;
    glfwSetWindowPosCallback(window_, &Callbacks::Moved);
    glfwSetWindowSizeCallback(window_, &Callbacks::Resized);
    glfwSetWindowIconifyCallback(window_, &Callbacks::Iconify);
    glfwSetWindowRefreshCallback(window_, &Callbacks::Damage);
    watch_.Start(window_);
}

void Window::Attach(App& app) {
    app_ = &app;
    RebuildFonts(ContentScale(window_));
}

void Window::Show(bool minimised) {
    // Last before the window is shown: GLFW carries the position in the size hints, which the size
    // limits set with the fonts rewrite.
    if (positioned_) glfwSetWindowPos(window_, placedX_, placedY_);
    RememberNormalFrame();
    if (minimised)
        ShowMinimised(window_);
    else
        glfwShowWindow(window_);
}

bool Window::Closing() { return glfwWindowShouldClose(window_) || g_quitRequested || watch_.Gone(); }

bool Window::Focused() const { return glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0; }

bool Window::PollEvents() {
    const unsigned before = events_;
    glfwPollEvents();
    return events_ != before || Closing();
}

void Window::RememberNormalFrame() {
    if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) || glfwGetWindowAttrib(window_, GLFW_MAXIMIZED)) return;
    glfwGetWindowPos(window_, &normalFrame_.x, &normalFrame_.y);
    glfwGetWindowSize(window_, &normalFrame_.width, &normalFrame_.height);
}

// A window the driver cannot render (a resize that no window manager held to the size limits):
// asked back within them. True when it was too large; nothing may be drawn at that size.
bool Window::PullBackOversize(int width, int height) {
    if (width <= maxSide_ && height <= maxSide_) return false;
    glfwSetWindowSize(window_, std::min(width, maxSide_), std::min(height, maxSide_));
    return true;
}

// Fonts are built for the window's content scale (the UI scale on X11; pixel density is 1).
void Window::RebuildFonts(float scale) {
    fontScale_ = scale;
    app_->SetupFontsAndStyle(scale, 1.0f);
    if (!deviceObjectsMade_) {
        // Makes the font texture too; the backend's first NewFrame would otherwise make a second.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        deviceObjectsMade_ = true;
    } else {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    lastFrame_.Forget();  // it names the old font texture
    damage_.Invalidate();
    glfwSetWindowSizeLimits(window_, static_cast<int>(kMinWidth * scale), static_cast<int>(kMinHeight * scale), maxSide_,
                            maxSide_);
}

bool Window::BuildFrame(bool offscreen) {
    if (inFrame_ || !app_) return false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    if (watch_.Gone() || PullBackOversize(w, h)) return false;
    inFrame_ = true;

    const float scale = ContentScale(window_);
    if (scale != fontScale_) RebuildFonts(scale);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = UsableDeltaTime(io.DeltaTime);
    if (imgui_compat::kQueuesInput) {
        latch_.ReleaseHeld([this](int key, int scancode, int mods) {
            ImGui_ImplGlfw_KeyCallback(window_, key, scancode, GLFW_RELEASE, mods);
        });
    } else {
        latch_.BeforeFrame(io);
    }
    pointer_.BeforeFrame(io);
    ImGui::NewFrame();
    app_->Frame();
    ImGui::Render();

    bool drawn = false;
    if (w > 0 && h > 0) {
        ImDrawData& data = *ImGui::GetDrawData();
        if (offscreen) {
            // Into the back buffer when no off-screen picture could be made: what it held is gone.
            if (!shot_.Prepare(w, h)) glBindFramebuffer(GL_FRAMEBUFFER, 0), damage_.Invalidate();
            PaintWhole(data, w, h);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            Paint(data, w, h);
            lastFrame_.Keep(data);
        }
        frameWidth_ = w;
        frameHeight_ = h;
        drawn = true;
    }
    inFrame_ = false;
    return drawn;
}

// Only what changed since the frame before, where the back buffer keeps the picture.
void Window::Paint(ImDrawData& data, int width, int height) {
    const std::vector<TexelChange>& uploaded = waveTextures_.TakeChanges();
    if (!subBuffer_.Started()) {
        PaintWhole(data, width, height);
        return;
    }
    FitBackBuffer(width, height);
    const ImVec4 clear = app_->ClearColor();
    const std::vector<PixelRect>& rects = damage_.Next(data, width, height, clear, uploaded);
    if (damage_.Whole()) {
        PaintWhole(data, width, height);
    } else if (!rects.empty()) {
        glViewport(0, 0, width, height);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glEnable(GL_SCISSOR_TEST);
        for (const PixelRect& r : rects) {
            glScissor(r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        clipped_.Build(data, width, height, rects);
        ImGui_ImplOpenGL3_RenderDrawData(clipped_.Data());
    }
    Unshown(rects, width, height);
}

void Window::PaintWhole(ImDrawData& data, int width, int height) {
    const ImVec4 clear = app_->ClearColor();
    glViewport(0, 0, width, height);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

// Software GLX sizes the back buffer anew only after a swap: without one, a part shown from a
// window grown since would lie outside the buffer (an X error, which ends the program). The
// swap shows what the buffer held, the last picture, and the next frame is painted whole.
void Window::FitBackBuffer(int width, int height) {
    if (width == backWidth_ && height == backHeight_) return;
    glfwSwapBuffers(window_);
    backWidth_ = width;
    backHeight_ = height;
    damage_.Invalidate();
}

// A frame built while minimised is painted but not shown: its rects wait for the next Present.
void Window::Unshown(const std::vector<PixelRect>& rects, int width, int height) {
    if (damage_.Whole() || unshown_.size() + rects.size() > static_cast<size_t>(FrameDamage::kMostRects) * 2) {
        unshown_.assign(1, PixelRect{0, 0, width, height});
        return;
    }
    unshown_.insert(unshown_.end(), rects.begin(), rects.end());
}

void Window::Present() {
    if (!subBuffer_.Started()) {
        glfwSwapBuffers(window_);
        return;
    }
    if (!subBuffer_.Show(unshown_, backHeight_)) backWidth_ = backHeight_ = 0;  // a swap and a whole frame next
    unshown_.clear();
}

// The framebuffer binding is restored: a screenshot frame may be under way.
void Window::RepaintLastFrame() {
    if (!damaged_ || !lastFrame_.Held() || !app_) return;
    damaged_ = false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    if (watch_.Gone() || w <= 0 || h <= 0 || PullBackOversize(w, h)) return;
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (subBuffer_.Started()) FitBackBuffer(w, h);
    PaintWhole(*lastFrame_.Data(), w, h);
    if (subBuffer_.Started())
        unshown_.assign(1, PixelRect{0, 0, w, h}), Present();
    else
        glfwSwapBuffers(window_);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
}

void Window::TakeScreenshot(const std::filesystem::path& path) {
    bool drawn = false;
    for (int i = 0; i < kScreenshotFrames; ++i) drawn = BuildFrame(true);
    if (!drawn) return;
    const std::vector<uint8_t> rgb = shot_.ReadRgb(frameWidth_, frameHeight_);
    WritePng(path, frameWidth_, frameHeight_, rgb);
}

void Window::Raise() {
    if (iconified_) glfwRestoreWindow(window_);
    glfwShowWindow(window_);
    glfwFocusWindow(window_);
}

void Window::SaveFrame() const {
    if (!frameFile_.empty()) SaveWindowFrame(frameFile_, normalFrame_);
}

void Window::Close() {
    app_ = nullptr;
    if (imguiUp_) {
        shot_.Release();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        imguiUp_ = false;
    }
    if (window_) {
        glfwDestroyWindow(window_);
        window_ = nullptr;
        watch_.Stop();
    }
    if (glfwUp_) {
        glfwTerminate();
        glfwUp_ = false;
    }
}

}  // namespace shell_linux
