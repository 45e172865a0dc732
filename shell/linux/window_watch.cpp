// The main window's destruction from outside (see window_watch.h).
#include "shell/linux/window_watch.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

namespace shell_linux {
namespace {

// The error handler is one per process: its state is too.
Window g_window = None;
GLXWindow g_glxWindow = None;  // the GL drawable GLFW made for the window, freed with it
Display* g_watch = nullptr;
bool g_gone = false;
XErrorHandler g_previous = nullptr;

// A request on the vanished window (GLFW's, the GL driver's, the watch's own) fails with BadWindow
// or BadDrawable, or with an error of the GLX extension (codes from 128 on) for its drawable.
int TolerateDestroyedWindow(Display* display, XErrorEvent* error) {
    const bool ours = error->resourceid != None &&
                      (error->resourceid == g_window || error->resourceid == g_glxWindow);
    const bool vanished = error->error_code == BadWindow || error->error_code == BadDrawable ||
                          error->error_code >= 128;
    if (ours && vanished) {
        g_gone = true;
        return 0;
    }
    return g_previous ? g_previous(display, error) : 0;
}

}  // namespace

bool WindowWatch::Start(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr || g_watch != nullptr) return false;
    g_window = glfwGetX11Window(window);
    g_glxWindow = glfwGetGLXWindow(window);
    g_gone = false;
    g_previous = XSetErrorHandler(&TolerateDestroyedWindow);
    // GLFW drops the DestroyNotify it gets; a second connection's selection sees it.
    g_watch = XOpenDisplay(DisplayString(display));
    if (g_watch == nullptr) return false;
    XSelectInput(g_watch, g_window, StructureNotifyMask);
    XFlush(g_watch);
    return true;
}

bool WindowWatch::Gone() {
    if (g_gone || g_watch == nullptr) return g_gone;
    while (XPending(g_watch) > 0) {
        XEvent event;
        XNextEvent(g_watch, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == g_window) g_gone = true;
    }
    return g_gone;
}

void WindowWatch::Stop() {
    if (g_watch == nullptr) return;
    XCloseDisplay(g_watch);
    g_watch = nullptr;
}

}  // namespace shell_linux
