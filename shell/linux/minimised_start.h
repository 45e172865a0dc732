// A window that first appears minimised, for a start with the user's session: it must not come up
// over whatever the user is doing. UI thread, before the window is first shown.
#pragma once

struct GLFWwindow;

namespace shell_linux {

// Maps `window`, asking the window manager to take it straight into its minimised state (the
// ICCCM initial state); in place of glfwShowWindow, which focuses a window it shows and then waits
// for it to become visible. Without a window manager the window simply appears.
void ShowMinimised(GLFWwindow* window);

}  // namespace shell_linux
