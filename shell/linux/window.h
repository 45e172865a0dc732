// The program's one window: GLFW with an OpenGL 3.2 core context, Dear ImGui's GLFW and OpenGL3
// backends, input handed to the frames through the key latch and the pointer queue, the frame
// remembered across runs, and the frames built for the app (on screen, off screen for a
// screenshot, or the last one painted again while code waits inside a frame). On screen a frame
// paints and shows only what changed since the one before, where the window system can show
// parts of the back buffer (sub_buffer.h); otherwise it paints and swaps whole frames. Ctrl+Q
// and Ctrl+W close it and Ctrl+M minimises it: they stand in for the menu commands. UI thread
// only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/linux/clipped_frame.h"
#include "shell/linux/frame_damage.h"
#include "shell/linux/key_latch.h"
#include "shell/linux/last_frame.h"
#include "shell/linux/pointer_queue.h"
#include "shell/linux/render_target.h"
#include "shell/linux/sub_buffer.h"
#include "shell/linux/wave_texture_gl.h"
#include "shell/linux/window_frame.h"
#include "shell/linux/window_watch.h"

struct GLFWwindow;
class App;

namespace shell_linux {

class Window {
public:
    Window() = default;
    ~Window() { Close(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Opens the window hidden, with its context and the UI context with both backends. Nothing is
    // created (no settings folder either) until a display and OpenGL 3.2 are known. False with
    // what is missing in `needs` ("an X11 display (...)"); `program` names the command in the hint
    // for a machine without a display.
    bool Open(const char* program, std::string& needs);
    // Fits the remembered frame (or the default size) to the screens and the driver; the settings
    // folder may be made from here on.
    void Place();
    // The app the frames are built for; its fonts are built for the window's content scale.
    void Attach(App& app);
    // Last before the loop: the window appears where it was placed, or `minimised` there (a start
    // with the session), until Raise brings it back.
    void Show(bool minimised);

    GLFWwindow* Glfw() const { return window_; }
    WaveTextureHost& WaveTextures() { return waveTextures_; }
    // Ctrl+Q or Ctrl+W, the window manager's close, a quit signal, or the window gone.
    bool Closing();
    bool Iconified() const { return iconified_; }
    bool Focused() const;
    // Hands GLFW's waiting events to the callbacks; true when any arrived or the window closes.
    bool PollEvents();

    // Builds one complete UI frame and renders it into the back buffer (what changed, or all of
    // it) or off screen; false when nothing could be drawn. Never re-entered: code that waits
    // inside App::Frame keeps the window alive through RepaintLastFrame, which builds nothing.
    bool BuildFrame(bool offscreen);
    void Present();
    void RepaintLastFrame();
    // Three complete frames off screen (the layout has settled by the third), the last one
    // written as a PNG. A failed write is not reported; the program quits all the same.
    void TakeScreenshot(const std::filesystem::path& path);
    // A second start asked for the window: back from the taskbar and to the front (as far as the
    // window manager lets a program raise itself).
    void Raise();

    // Writes the frame for the next run; then Close lets go of the backends, the UI context and
    // the window, in that order. Close also runs from the destructor; once is enough.
    void SaveFrame() const;
    void Close();

    // For the GLFW callbacks (window.cpp).
    struct Callbacks;

private:
    void RebuildFonts(float scale);
    void Paint(ImDrawData& data, int width, int height);
    void PaintWhole(ImDrawData& data, int width, int height);
    void FitBackBuffer(int width, int height);
    void Unshown(const std::vector<PixelRect>& rects, int width, int height);
    void RememberNormalFrame();
    bool PullBackOversize(int width, int height);

    GLFWwindow* window_ = nullptr;
    bool glfwUp_ = false;
    bool imguiUp_ = false;
    App* app_ = nullptr;
    KeyLatch latch_;
    PointerQueue pointer_;
    LastFrame lastFrame_;         // painted again while the program waits inside a frame
    RenderTarget shot_;           // the screenshot's off-screen picture
    GlWaveTextures waveTextures_;  // the wave area's column picture
    SubBuffer subBuffer_;          // started: the back buffer keeps the picture, parts are shown
    FrameDamage damage_;           // what each frame changed in the back buffer
    ClippedFrame clipped_;         // a frame's draw data limited to its damage
    std::vector<PixelRect> unshown_;  // painted into the back buffer, not yet shown
    std::filesystem::path frameFile_;
    bool positioned_ = false;
    int placedX_ = 0;
    int placedY_ = 0;
    float fontScale_ = 0.0f;  // content scale the font atlas was last built for
    bool deviceObjectsMade_ = false;
    bool inFrame_ = false;
    bool iconified_ = false;
    bool damaged_ = false;  // the window system asked for a repaint (expose, resize)
    unsigned events_ = 0;   // input and window events handed over by GLFW: each may change the picture
    int frameWidth_ = 0;    // pixel size of the last frame built
    int frameHeight_ = 0;
    int backWidth_ = 0;  // the back buffer's size, where it keeps the picture
    int backHeight_ = 0;
    int maxSide_ = 0;  // the largest window side the driver renders
    WindowFrame normalFrame_;  // last frame while neither minimised nor maximised
    WindowWatch watch_;        // the window destroyed from outside
};

// Set from a signal handler: the loop ends as if the window were closed.
void RequestQuit();

}  // namespace shell_linux
