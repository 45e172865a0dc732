// The loop's one wait between frames. GLFW's own wait watches only its X connection; the grab
// requests, the shortcut, the clipboard and the notifications arrive on connections of their own,
// so the wait is a poll over all of them, ended by the first traffic or the deadline.
#include <X11/Xlib.h>
#include <systemd/sd-bus.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/linux/linux_platform.h"
#include "platform/linux/wake_set.h"

namespace platform_linux {

namespace {

// Written by WakeUi from any thread, read by the wait. Made on the first wait, before which no
// wait could be ended anyway; never closed (it lives as long as the process).
std::atomic<int> g_wakeFd{-1};

// What the wake's counter holds is of no interest, only that it was written: the read empties it.
bool TakeWakes(int fd) {
    uint64_t count = 0;
    return fd >= 0 && ::read(fd, &count, sizeof count) == sizeof count;
}

int WakeFd() {
    int fd = g_wakeFd.load();
    if (fd < 0) {
        fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        g_wakeFd.store(fd);
    }
    return fd;
}

}  // namespace

void AddDisplay(WakeSet& set, Display* display) {
    if (!display) return;
    if (XEventsQueued(display, QueuedAfterFlush) > 0) set.ready = true;
    set.Add(ConnectionNumber(display));
}

void AddBus(WakeSet& set, sd_bus* bus) {
    if (!bus) return;
    const int fd = sd_bus_get_fd(bus);
    const int events = sd_bus_get_events(bus);
    if (fd < 0 || events < 0) {
        set.ready = true;  // a broken bus: its pump closes it
        return;
    }
    set.Add(fd, static_cast<short>(events));
    uint64_t usec = 0;
    if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX)
        set.Before(WakeSet::Clock::time_point(std::chrono::microseconds(usec)));
}

bool WaitForWork(std::chrono::steady_clock::time_point deadline) {
    // The window's connection first: what GLFW reads from it is judged by the shell's callbacks
    // (a driver's own replies arrive there too, and are no reason to draw).
    Display* window = glfwGetX11Display();
    if (window && XEventsQueued(window, QueuedAfterFlush) > 0) return false;
    WakeSet set;
    if (window) set.Add(ConnectionNumber(window));
    const std::size_t firstService = set.fds.size();
    const int wakeFd = WakeFd();
    set.Add(wakeFd);
    if (TakeWakes(wakeFd)) return true;  // woken since the last wait
    AddControlWakes(set);
    AddClipboardWakes(set);
    AddDragWakes(set);
    AddShortcutWakes(set);
    AddNotificationWakes(set);
    if (set.ready) return true;

    const auto until = std::min(deadline, set.before);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return until < deadline;  // a service's own timeout counts as its work
        // Rounded up: waking a little early would only turn the loop for nothing.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int n = ::poll(set.fds.data(), set.fds.size(), static_cast<int>(std::min<int64_t>(wait, 60'000)));
        if (n == 0) continue;
        if (n < 0) return true;  // a signal (the loop looks at its quit flag) or a failure the pumps meet
        for (std::size_t i = firstService; i < set.fds.size(); ++i) {
            if (set.fds[i].revents == 0) continue;
            if (set.fds[i].fd == wakeFd) TakeWakes(wakeFd);
            return true;
        }
        return false;  // the window's events
    }
}

}  // namespace platform_linux

namespace platform {

void WakeUi() {
    const int fd = platform_linux::g_wakeFd.load();
    const uint64_t one = 1;
    // Only full (2^64 - 2 unread wakes) would refuse it, and then the wait ends anyway.
    if (fd >= 0 && ::write(fd, &one, sizeof one) != sizeof one) return;
}

}  // namespace platform
