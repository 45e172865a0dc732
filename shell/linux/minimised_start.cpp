// The minimised first appearance (see minimised_start.h). GLFW offers no hint for it; on X11 the
// window's WM_HINTS say which state a window manager gives it when it is first mapped.
#include "shell/linux/minimised_start.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace shell_linux {

void ShowMinimised(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window x11 = glfwGetX11Window(window);
    if (display == nullptr || x11 == None) return;
    XWMHints* hints = XGetWMHints(display, x11);
    XWMHints fresh{};
    XWMHints* used = hints != nullptr ? hints : &fresh;
    used->flags |= StateHint;
    used->initial_state = IconicState;
    XSetWMHints(display, x11, used);
    if (hints != nullptr) XFree(hints);
    XMapWindow(display, x11);
    XFlush(display);
}

}  // namespace shell_linux
