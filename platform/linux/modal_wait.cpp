// Keeping the window alive while code waits inside a frame (see modal_wait.h). UI thread only.
#include "platform/linux/modal_wait.h"

#include <GLFW/glfw3.h>

#include <utility>

#include "platform/linux/control_socket.h"
#include "platform/linux/linux_platform.h"

namespace platform_linux {
namespace {

std::function<void()> g_redraw;
std::function<void()> g_raise;
int g_depth = 0;

}  // namespace

void SetLastFrameRedraw(std::function<void()> redraw) { g_redraw = std::move(redraw); }

void SetModalRaise(std::function<void()> raise) { g_raise = std::move(raise); }

bool InModalWait() { return g_depth > 0; }

ModalWait::ModalWait() { ++g_depth; }
ModalWait::~ModalWait() { --g_depth; }

void ModalWait::Service() {
    // Without a window GLFW may not even be initialised: there is nothing to keep alive then.
    if (MainWindow() != nullptr) glfwPollEvents();
    PumpDragOut();
    PumpControlInsideFrame(g_raise);
    if (g_redraw) g_redraw();
}

}  // namespace platform_linux
