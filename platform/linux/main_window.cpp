// The shell's window, as the Linux services and the drag-out see it.
#include "platform/linux/linux_platform.h"

namespace {
GLFWwindow* g_window = nullptr;
}

namespace platform_linux {

void SetMainWindow(GLFWwindow* window) { g_window = window; }
GLFWwindow* MainWindow() { return g_window; }

}  // namespace platform_linux
