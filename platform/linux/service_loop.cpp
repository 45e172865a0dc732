// Stopping runs after the app has saved its settings: the control socket goes first, so the claim
// on the instance is let go only once a new instance would read those settings; then the
// shortcut's and the notifications' buses; the drag and the clipboard last but before the window
// goes, since their X connection speaks of it.
#include "platform/linux/service_loop.h"

#include <algorithm>
#include <thread>

#include "platform/linux/control_socket.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/modal_wait.h"

namespace platform_linux {

namespace {

// While a drag is under way its X traffic must be answered every few milliseconds.
constexpr auto kDragPollPeriod = std::chrono::milliseconds(2);

}  // namespace

void Services::Start(GLFWwindow* window, std::function<void()> repaint, std::function<void()> raise) {
    SetMainWindow(window);
    SetLastFrameRedraw(std::move(repaint));
    SetModalRaise(raise);
    raise_ = std::move(raise);
    started_ = true;
}

bool Services::WaitUntil(Clock::time_point deadline, const std::function<bool()>& pollWindow) {
    bool woken = false;
    for (;;) {
        if (!DragOutBusy() && Clock::now() < deadline) woken = WaitForWork(deadline) || woken;
        woken = pollWindow() || woken;
        PumpDragOut();

        if (woken || Clock::now() >= deadline) return woken;
        if (DragOutBusy()) std::this_thread::sleep_for(std::min<Clock::duration>(kDragPollPeriod, deadline - Clock::now()));
    }
}

void Services::Pump() {
    PumpControl(raise_);
    PumpShortcut();
    PumpNotifications();
}

void Services::Stop() {
    if (!started_) return;
    started_ = false;
    ShutdownControl();
    ShutdownShortcut();
    ShutdownNotifications();
    ShutdownDragOut();
    SetLastFrameRedraw(nullptr);
    SetModalRaise(nullptr);
    raise_ = nullptr;
    SetMainWindow(nullptr);
}

}  // namespace platform_linux
