// The shell's one entry to the platform services: started once the window exists, waited on and
// pumped between frames, stopped in the order they lean on each other. Each service keeps its own
// connection (the drag's and the clipboard's X connection, the control socket, the shortcut's and
// the notifications' buses); this is where the loop meets all of them. Only the shell includes it.
#pragma once

#include <chrono>
#include <functional>

struct GLFWwindow;

namespace platform_linux {

class Services {
public:
    using Clock = std::chrono::steady_clock;

    Services() = default;
    ~Services() { Stop(); }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // UI thread, once the window exists and before the app starts (which sets always-on-top on it
    // and may take the shortcut). `repaint` paints the last finished frame again while code waits
    // inside a frame (the folder picker); `raise` shows the window when a second start asks for it,
    // between frames or during such a wait.
    void Start(GLFWwindow* window, std::function<void()> repaint, std::function<void()> raise);
    // UI thread, between frames: services the window (`pollWindow` hands GLFW's events to the
    // callbacks and says whether any arrived, or the loop is to end) and every service's traffic
    // until `deadline`. True when something arrived before it. Sleeps only while no drag is under
    // way: the drag's X traffic must be answered every few milliseconds.
    bool WaitUntil(Clock::time_point deadline, const std::function<bool()>& pollWindow);
    // UI thread, between frames and never inside one: a grab writes from the app's state.
    void Pump();
    // UI thread, after App::Shutdown (which lets go of the shortcut) and before the window goes:
    // no request is taken any more, the buses are closed, a drag under way is dropped without its
    // completion, and nothing refers to the window. Also from the destructor; once is enough.
    void Stop();

private:
    bool started_ = false;
    std::function<void()> raise_;
};

}  // namespace platform_linux
