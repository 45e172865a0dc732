// What the loop waits on between frames: every connection whose traffic a platform service
// answers, and how soon one of them must be looked at even without traffic. Each service adds its
// own; WaitForWork (linux_platform.h) waits on all of them at once. Only platform/linux/ uses it.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

struct _XDisplay;
struct sd_bus;

namespace platform_linux {

struct WakeSet {
    using Clock = std::chrono::steady_clock;

    std::vector<pollfd> fds;
    bool ready = false;  // work is already queued: wait for nothing
    Clock::time_point before = Clock::time_point::max();

    void Add(int fd, short events = POLLIN) {
        if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
    }
    void Before(Clock::time_point t) { before = std::min(before, t); }
};

// An X connection: its requests are sent first (a reply is only awaited once asked for), and
// events it has already read make the set ready.
void AddDisplay(WakeSet& set, _XDisplay* display);
// A bus connection: its descriptor, the direction it waits for, and its own timeout.
void AddBus(WakeSet& set, sd_bus* bus);

// Each service's connections (none while it has none open).
void AddControlWakes(WakeSet& set);
void AddClipboardWakes(WakeSet& set);
void AddDragWakes(WakeSet& set);
void AddShortcutWakes(WakeSet& set);
void AddNotificationWakes(WakeSet& set);

}  // namespace platform_linux
