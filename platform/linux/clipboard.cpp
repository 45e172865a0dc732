// Ctrl+C's way out on X11: the program owns CLIPBOARD with one file and answers the pastes.
//
// Under XWayland the compositor bridges the clipboard to Wayland clients (measured on mutter 43,
// KWin 5.27, sway 1.7), but KWin and sway take a new CLIPBOARD owner only while one of the X11
// client's windows has keyboard focus. Ctrl+C reaches us only through our focused window, so the
// ownership is always taken at such a moment.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <system_error>

#include "platform/linux/file_offer.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace {

// A connection and window of its own, apart from the drag's: a copy and a drag can be under way
// at once, each owning its own selection, and neither's answers wait for the other's traffic.
class ClipboardOwner {
public:
    bool Take(const std::filesystem::path& file) {
        if (!Connect()) return false;
        platform_linux::ErrorTrap trap(display_);
        offer_.Set(file);
        time_ = ServerTime();
        XSetSelectionOwner(display_, clipboard_, window_, time_);
        owned_ = XGetSelectionOwner(display_, clipboard_) == window_ && !trap.Failed();
        return owned_;
    }

    // Answers what is waiting; never blocks.
    void Service() {
        if (!display_ || XPending(display_) == 0) return;
        // A reader may vanish before its answer is written.
        platform_linux::ErrorTrap trap(display_);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                offer_.Answer(event.xselectionrequest, clipboard_, owned_, time_);
            } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
                owned_ = false;  // another program copied something
            }
        }
    }

    void Close() {
        if (!display_) return;
        XCloseDisplay(display_);  // gives up the clipboard: nothing of ours is left to paste
        display_ = nullptr;
        owned_ = false;
    }

private:
    bool Connect() {
        if (display_) return true;
        GLFWwindow* window = platform_linux::MainWindow();
        Display* glfwDisplay = window ? glfwGetX11Display() : nullptr;
        if (!glfwDisplay) return false;
        display_ = XOpenDisplay(DisplayString(glfwDisplay));
        if (!display_) return false;
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        timestampProperty_ = XInternAtom(display_, "WAVEPLUCK_TIMESTAMP", False);
        offer_.Init(display_, platform_linux::FileOffer::Route::Clipboard);
        return true;
    }

    // ICCCM wants a real server time for the ownership, and readers compare it with TIMESTAMP.
    Time ServerTime() {
        XChangeProperty(display_, window_, timestampProperty_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(display_, window_, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None;
    Atom timestampProperty_ = None;
    platform_linux::FileOffer offer_;
    Time time_ = CurrentTime;
    bool owned_ = false;
};

ClipboardOwner g_clipboard;

}  // namespace

namespace platform {

bool CopyFileToClipboard(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return g_clipboard.Take(ec ? path : absolute);
}

}  // namespace platform

namespace platform_linux {

void PumpClipboard() { g_clipboard.Service(); }

void ShutdownClipboard() { g_clipboard.Close(); }

}  // namespace platform_linux
