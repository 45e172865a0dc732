// The desktop program on Linux: a GLFW window with an OpenGL 3.2 core context, Dear ImGui's GLFW and
// OpenGL3 backends, the one App, and the render loop that builds one UI frame per display refresh
// (at most 60 a second). Also the unattended screenshot mode and the keyboard shortcuts that stand
// in for the menu commands: Ctrl+Q and Ctrl+W quit, Ctrl+M minimises.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "shell/linux/delta_time.h"
#include "shell/linux/frame_fit.h"
#include "shell/linux/frame_pacer.h"
#include "shell/linux/instance.h"
#include "shell/linux/key_latch.h"
#include "shell/linux/last_frame.h"
#include "shell/linux/options.h"
#include "shell/linux/pointer_queue.h"
#include "platform/linux/control_socket.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/modal_wait.h"
#include "shell/linux/render_target.h"
#include "shell/linux/wave_texture_gl.h"
#include "shell/linux/screenshot.h"
#include "shell/linux/window_frame.h"
#include "shell/linux/window_watch.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Wavepluck";
// Content size in points; on X11 a point is a pixel times the window's content scale.
constexpr int kWidth = 1100;
constexpr int kHeight = 460;
constexpr int kMinWidth = 360;
constexpr int kMinHeight = 210;
constexpr const char* kGlslVersion = "#version 150";
// While a drag is under way its X traffic must be answered every few milliseconds.
constexpr auto kDragPollPeriod = std::chrono::milliseconds(2);
constexpr int kScreenshotFrames = 3;
constexpr const char* kFrameFile = "window.json";

std::string g_glfwError;
volatile sig_atomic_t g_quitRequested = 0;

struct Shell {
    GLFWwindow* window = nullptr;
    std::unique_ptr<App> app;
    KeyLatch latch;
    PointerQueue pointer;
    LastFrame lastFrame;  // painted again while the program waits inside a frame
    RenderTarget shot;    // the screenshot's off-screen picture
    GlWaveTextures waveTextures;  // the wave area's column picture
    float fontScale = 0.0f;  // content scale the font atlas was last built for
    bool deviceObjectsMade = false;
    bool inFrame = false;
    bool iconified = false;
    bool damaged = false;  // the window system asked for a repaint (expose, resize)
    unsigned events = 0;   // input and window events handed over by GLFW: each may change the picture
    int frameWidth = 0;    // pixel size of the last frame built
    int frameHeight = 0;
    int maxSide = 0;  // the largest window side the driver renders
    shell_linux::WindowFrame normalFrame;  // last frame while neither minimised nor maximised
    shell_linux::WindowWatch watch;        // the window destroyed from outside
};

// The loop ends: Ctrl+Q or Ctrl+W, the window manager's close, a quit signal, or the window gone.
bool Closing(Shell& shell) {
    return glfwWindowShouldClose(shell.window) || g_quitRequested || shell.watch.Gone();
}

// The one line the user sees when the program cannot run here.
void SayNeeds(const std::string& what) { std::fprintf(stderr, "Wavepluck needs %s\n", what.c_str()); }

// GLFW reports errors here; the caller words the one line the user sees.
void RememberGlfwError(int, const char* description) {
    g_glfwError = description != nullptr ? description : "";
    std::replace(g_glfwError.begin(), g_glfwError.end(), '\n', ' ');
}

void OnQuitSignal(int) { g_quitRequested = 1; }

// The text fields' clipboard, ours rather than the backend's (see linux_platform.h): a paste must
// never wait for an answer that only this thread could give.
const char* ClipboardTextForImGui(void*) {
    static std::string pasted;
    pasted = platform_linux::ClipboardText();
    return pasted.c_str();
}
void CopyTextForImGui(void*, const char* text) { platform_linux::CopyTextToClipboard(text != nullptr ? text : ""); }

Shell& ShellOf(GLFWwindow* window) { return *static_cast<Shell*>(glfwGetWindowUserPointer(window)); }

float ContentScale(GLFWwindow* window) {
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// --- Input: the backend's callbacks, wrapped. While code waits inside a frame (the folder picker)
// the window takes no presses, as under a modal dialog; releases pass so nothing stays down.

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    ++ShellOf(window).events;
    if (action != GLFW_RELEASE && platform_linux::InModalWait()) return;
    Shell& shell = ShellOf(window);
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
    shell.latch.OnKey(key, action != GLFW_RELEASE, ImGui::GetIO().KeyCtrl);

    constexpr int kModifiers = GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT | GLFW_MOD_SUPER;
    if (action != GLFW_PRESS || (mods & kModifiers) != GLFW_MOD_CONTROL) return;
    if (key == GLFW_KEY_Q || key == GLFW_KEY_W) glfwSetWindowShouldClose(window, GLFW_TRUE);
    if (key == GLFW_KEY_M) glfwIconifyWindow(window);
}

void OnChar(GLFWwindow* window, unsigned int c) {
    ++ShellOf(window).events;
    if (!platform_linux::InModalWait()) ImGui_ImplGlfw_CharCallback(window, c);
}

void OnMouseButton(GLFWwindow* window, int button, int action, int mods) {
    ++ShellOf(window).events;
    if (action == GLFW_PRESS && platform_linux::InModalWait()) return;
    ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
    ShellOf(window).pointer.OnButton(button, action == GLFW_PRESS);
}

void OnCursorPos(GLFWwindow* window, double x, double y) {
    ++ShellOf(window).events;
    ShellOf(window).pointer.OnMove(ImVec2(static_cast<float>(x), static_cast<float>(y)));
}

void OnScroll(GLFWwindow* window, double dx, double dy) {
    ++ShellOf(window).events;
    if (!platform_linux::InModalWait()) ImGui_ImplGlfw_ScrollCallback(window, dx, dy);
}

// --- The window's frame, remembered across runs.

void RememberNormalFrame(GLFWwindow* window) {
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) || glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) return;
    shell_linux::WindowFrame& f = ShellOf(window).normalFrame;
    glfwGetWindowPos(window, &f.x, &f.y);
    glfwGetWindowSize(window, &f.width, &f.height);
}

void OnWindowMoved(GLFWwindow* window, int, int) { RememberNormalFrame(window); }
void OnWindowResized(GLFWwindow* window, int, int) {
    ++ShellOf(window).events;
    RememberNormalFrame(window);
}
void OnIconify(GLFWwindow* window, int iconified) {
    ++ShellOf(window).events;
    ShellOf(window).iconified = iconified != 0;
}
void OnDamage(GLFWwindow* window) {
    ++ShellOf(window).events;
    ShellOf(window).damaged = true;
}
// The frame rate follows the focus; the pointer leaving clears the wave area's mouse line.
void OnFocus(GLFWwindow* window, int focused) {
    ++ShellOf(window).events;
    ImGui_ImplGlfw_WindowFocusCallback(window, focused);
}
void OnCursorEnter(GLFWwindow* window, int entered) {
    ++ShellOf(window).events;
    ImGui_ImplGlfw_CursorEnterCallback(window, entered);
}

// Every monitor's work area, the primary first.
std::vector<shell_linux::WindowFrame> WorkAreas() {
    std::vector<shell_linux::WindowFrame> areas;
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        shell_linux::WindowFrame a;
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
    return shell_linux::LargestDrawableSide({renderbuffer, texture, viewport[0], viewport[1]});
}

// A window the driver cannot render (a resize that no window manager held to the size limits):
// asked back within them. True when it was too large; nothing may be drawn at that size.
bool PullBackOversize(const Shell& shell, int width, int height) {
    if (width <= shell.maxSide && height <= shell.maxSide) return false;
    glfwSetWindowSize(shell.window, std::min(width, shell.maxSide), std::min(height, shell.maxSide));
    return true;
}

// --- Fonts: built for the window's content scale (the UI scale on X11; pixel density is 1).

void RebuildFonts(Shell& shell, float scale) {
    shell.fontScale = scale;
    shell.app->SetupFontsAndStyle(scale, 1.0f);
    if (!shell.deviceObjectsMade) {
        // Makes the font texture too; the backend's first NewFrame would otherwise make a second.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        shell.deviceObjectsMade = true;
    } else {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    shell.lastFrame.Forget();  // it names the old font texture
    glfwSetWindowSizeLimits(shell.window, static_cast<int>(kMinWidth * scale), static_cast<int>(kMinHeight * scale),
                            shell.maxSide, shell.maxSide);
}

// --- Frames.

// Builds one complete UI frame and renders it into the window's back buffer, or off screen for a
// screenshot. Never re-entered: code that waits inside App::Frame keeps the window alive through
// platform_linux::ModalWait, which only paints the last frame again (RepaintLastFrame).
bool BuildFrame(Shell& shell, bool offscreen) {
    if (shell.inFrame || !shell.app) return false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(shell.window, &w, &h);
    if (shell.watch.Gone() || PullBackOversize(shell, w, h)) return false;
    shell.inFrame = true;

    const float scale = ContentScale(shell.window);
    if (scale != shell.fontScale) RebuildFonts(shell, scale);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = shell_linux::UsableDeltaTime(io.DeltaTime);
    shell.latch.BeforeFrame(io);
    shell.pointer.BeforeFrame(io);
    ImGui::NewFrame();
    shell.app->Frame();
    ImGui::Render();

    bool drawn = false;
    if (w > 0 && h > 0) {
        if (!offscreen || !shell.shot.Prepare(w, h)) glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const ImVec4 clear = shell.app->ClearColor();
        glViewport(0, 0, w, h);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (!offscreen) shell.lastFrame.Keep(*ImGui::GetDrawData());
        shell.frameWidth = w;
        shell.frameHeight = h;
        drawn = true;
    }
    shell.inFrame = false;
    return drawn;
}

// While code waits inside a frame: paints the last finished frame again when the window system
// asks for it. The framebuffer binding is restored (a screenshot frame may be under way).
void RepaintLastFrame(Shell& shell) {
    if (!shell.damaged || !shell.lastFrame.Held() || !shell.app) return;
    shell.damaged = false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(shell.window, &w, &h);
    if (shell.watch.Gone() || w <= 0 || h <= 0 || PullBackOversize(shell, w, h)) return;
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const ImVec4 clear = shell.app->ClearColor();
    glViewport(0, 0, w, h);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(shell.lastFrame.Data());
    glfwSwapBuffers(shell.window);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
}

// Three complete frames off screen (the layout has settled by the third), the last one written
// as a PNG. A failed write is not reported; the program quits all the same.
void TakeScreenshot(Shell& shell, const std::filesystem::path& path) {
    bool drawn = false;
    for (int i = 0; i < kScreenshotFrames; ++i) drawn = BuildFrame(shell, true);
    if (!drawn) return;
    const std::vector<uint8_t> rgb = shell.shot.ReadRgb(shell.frameWidth, shell.frameHeight);
    shell_linux::WritePng(path, shell.frameWidth, shell.frameHeight, rgb);
}

// Services events until `deadline`; true when an event or a request arrived before it. Sleeps in
// the event wait only while no drag is under way: the drag's X traffic must be answered every few
// milliseconds.
bool WaitUntil(Shell& shell, Clock::time_point deadline) {
    bool woken = false;
    for (;;) {
        if (!platform_linux::DragOutBusy() && Clock::now() < deadline)
            woken = platform_linux::WaitForWork(deadline) || woken;
        const unsigned before = shell.events;
        glfwPollEvents();
        woken = woken || shell.events != before;
        platform_linux::PumpDragOut();

        if (woken || Clock::now() >= deadline || Closing(shell)) return woken;
        if (platform_linux::DragOutBusy())
            std::this_thread::sleep_for(std::min<Clock::duration>(kDragPollPeriod, deadline - Clock::now()));
    }
}

// Asked for by a second start: the window comes back from the taskbar and to the front (as far
// as the window manager lets a program raise itself).
void Raise(Shell& shell) {
    if (shell.iconified) glfwRestoreWindow(shell.window);
    glfwShowWindow(shell.window);
    glfwFocusWindow(shell.window);
}

void RunLoop(Shell& shell, const std::optional<std::filesystem::path>& screenshot, Clock::time_point shotAt) {
    shell_linux::FramePacer pacer;
    while (!Closing(shell)) {
        const bool woken = WaitUntil(shell, screenshot ? std::min(pacer.WakeAt(), shotAt) : pacer.WakeAt());
        if (Closing(shell)) break;
        // Between frames, never inside one: a grab writes from the app's state.
        platform_linux::PumpControl([&shell] { Raise(shell); });
        platform_linux::PumpShortcut();
        platform_linux::PumpNotifications();

        const auto now = Clock::now();
        if (screenshot && now >= shotAt) {
            TakeScreenshot(shell, *screenshot);
            break;
        }
        if (woken) pacer.Woken(now);
        if (pacer.LookDue(now)) {
            const App::Arrivals arrived = shell.app->ArrivedSinceFrame();
            pacer.Looked(now, arrived.picture, arrived.capture);
        }
        if (shell.iconified) {
            pacer.Minimised();
            if (!pacer.SuperviseDue(now)) continue;
        } else if (!pacer.FrameDue(now) && !pacer.SuperviseDue(now)) {
            continue;
        }
        // A minimised window's frame is built for the capture's supervision and never shown.
        if (BuildFrame(shell, false) && !shell.iconified) glfwSwapBuffers(shell.window);
        const App::Pace pace = shell.app->NextChange();
        pacer.Drawn(Clock::now(), pace.redrawIn, pace.superviseIn, glfwGetWindowAttrib(shell.window, GLFW_FOCUSED) != 0);
        if (shell.iconified) pacer.Minimised();
    }
}

// A closed terminal (SIGHUP) ends the program like a termination request: the window's frame and
// the settings are still written.
void InstallQuitSignals() {
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    shell_linux::CommandLine line;
    if (const std::optional<int> exit = shell_linux::AnswerCommandLine(argc, argv, stdout, stderr, &line)) return *exit;
    if (line.grab) return shell_linux::RunGrabCommand(line.grabSeconds, stdout, stderr);

    // One instance per user records; a second start shows the first one's window instead. A
    // screenshot run stands apart: it neither asks nor answers.
    const bool screenshotMode = std::getenv("WAVEPLUCK_SCREENSHOT") != nullptr;
    if (!screenshotMode) {
        std::string detail;
        switch (platform_linux::ClaimInstance(detail)) {
        case platform_linux::InstanceClaim::Serving:
            break;
        case platform_linux::InstanceClaim::AnotherRuns:
            return shell_linux::RaiseRunningInstance(stderr);
        case platform_linux::InstanceClaim::Unavailable:
            std::fprintf(stderr, "wavepluck: --grab and a second start cannot reach this one (%s)\n", detail.c_str());
            break;
        }
    }

    // Nothing is created (no window, no settings folder) until a display and OpenGL 3.2 are known.
    const char* program = argc > 0 ? argv[0] : nullptr;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        SayNeeds(std::string("an X11 display (DISPLAY is not set); ") + shell_linux::HeadlessHint(program));
        return 1;
    }
    glfwSetErrorCallback(&RememberGlfwError);
    if (!glfwInit()) {
        SayNeeds(std::string("an X11 display (cannot open display \"") + shell_linux::Printable(display) + "\"); " +
                 shell_linux::HeadlessHint(program));
        return 1;
    }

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
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(kWidth * monitorScale),
                                          static_cast<int>(kHeight * monitorScale), kTitle, nullptr, nullptr);
    if (window == nullptr) {
        SayNeeds("OpenGL 3.2 (" + (g_glfwError.empty() ? std::string("no such context") : g_glfwError) + ")");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    Shell shell;
    shell.window = window;
    glfwSetWindowUserPointer(window, &shell);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    // Ours replace the backend's; each passes the event on to the backend first. (This backend
    // version has no cursor-position callback: the pointer queue alone listens there.)
    glfwSetKeyCallback(window, &OnKey);
    glfwSetCharCallback(window, &OnChar);
    glfwSetMouseButtonCallback(window, &OnMouseButton);
    glfwSetCursorPosCallback(window, &OnCursorPos);
    glfwSetScrollCallback(window, &OnScroll);
    glfwSetWindowFocusCallback(window, &OnFocus);
    glfwSetCursorEnterCallback(window, &OnCursorEnter);
    ImGui::GetIO().GetClipboardTextFn = &ClipboardTextForImGui;
    ImGui::GetIO().SetClipboardTextFn = &CopyTextForImGui;
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion)) {
        SayNeeds("OpenGL 3.2 (its functions could not be loaded)");
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        glfwTerminate();
        return 1;
    }

    // From here on the program runs: the settings folder may be made.
    const float scale = ContentScale(window);
    const std::filesystem::path frameFile = platform::SettingsDirectory() / kFrameFile;
    shell.maxSide = MaxDrawableSide();
    shell_linux::FrameRules rules;
    rules.defaultWidth = static_cast<int>(kWidth * scale);
    rules.defaultHeight = static_cast<int>(kHeight * scale);
    rules.minWidth = static_cast<int>(kMinWidth * scale);
    rules.minHeight = static_cast<int>(kMinHeight * scale);
    rules.maxSide = shell.maxSide;
    const shell_linux::Placement placement =
        shell_linux::FitFrame(shell_linux::LoadWindowFrame(frameFile), WorkAreas(), rules);
    glfwSetWindowSize(window, placement.width, placement.height);
    glfwSetWindowPosCallback(window, &OnWindowMoved);
    glfwSetWindowSizeCallback(window, &OnWindowResized);
    glfwSetWindowIconifyCallback(window, &OnIconify);
    glfwSetWindowRefreshCallback(window, &OnDamage);
    platform_linux::SetMainWindow(window);
    shell.watch.Start(window);

    shell.app = std::make_unique<App>();
    RebuildFonts(shell, scale);
    shell.app->Init(AppHost{&CreateLoopbackCapture, &shell.waveTextures});
    // Last before the window is shown: GLFW carries the position in the size hints, which the size
    // limits set with the fonts rewrite.
    if (placement.positioned) glfwSetWindowPos(window, placement.x, placement.y);
    RememberNormalFrame(window);
    glfwShowWindow(window);
    platform_linux::SetLastFrameRedraw([&shell] { RepaintLastFrame(shell); });
    InstallQuitSignals();

    // Screenshot mode: its presence alone turns it on; the value is the PNG's path.
    std::optional<std::filesystem::path> screenshot;
    if (screenshotMode) screenshot = std::filesystem::path(std::getenv("WAVEPLUCK_SCREENSHOT"));
    const Clock::time_point shotAt = Clock::now() + shell_linux::ScreenshotDelay(std::getenv("WAVEPLUCK_SCREENSHOT_DELAY"));

    RunLoop(shell, screenshot, shotAt);

    shell_linux::SaveWindowFrame(frameFile, shell.normalFrame);
    platform_linux::ShutdownControl();
    shell.app->Shutdown();
    platform_linux::ShutdownShortcut();
    platform_linux::ShutdownNotifications();
    shell.app.reset();
    platform_linux::ShutdownDragOut();
    platform_linux::SetLastFrameRedraw(nullptr);
    shell.shot.Release();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    platform_linux::SetMainWindow(nullptr);
    glfwDestroyWindow(window);
    shell.watch.Stop();
    glfwTerminate();
    return 0;
}
