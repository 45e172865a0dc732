// Notices when the main window is destroyed from outside (`xdotool windowclose`, a session
// manager's kill of the window alone): the program then quits as if asked to, writing its settings
// and window frame. Xlib's default answer to the errors our requests on the vanished window raise
// is to end the process on the spot. X11 only.
#pragma once

struct GLFWwindow;

namespace shell_linux {

class WindowWatch {
public:
    // Watches `window` from a connection of its own and tolerates the errors its destruction
    // raises on any connection; other errors go to the handler installed before. False when the
    // watch cannot be set up (the window then goes unwatched).
    bool Start(GLFWwindow* window);
    // Whether the window is gone: seen destroyed, or a request on it failed because it was. Never
    // blocks. UI thread.
    bool Gone();
    // Closes the watch's connection; the error tolerance stays until the window is destroyed by us.
    void Stop();

    WindowWatch() = default;
    ~WindowWatch() { Stop(); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;
};

}  // namespace shell_linux
