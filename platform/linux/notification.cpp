// Desktop notifications through org.freedesktop.Notifications on the session bus (sd-bus). The
// call is sent without waiting for its answer and the bus is serviced from the loop, so a missing
// or slow notification server costs the UI nothing; a failure is simply not shown.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <systemd/sd-bus.h>

#include <string>

#include "platform/linux/linux_platform.h"
#include "platform/linux/wake_set.h"
#include "platform/platform.h"

namespace platform_linux {
namespace {

constexpr int kShownMs = 5000;

class Notifier {
public:
    ~Notifier() { Close(); }

    void Show(const std::string& summary) {
        if (!bus_ && sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return;  // no session bus: nothing to tell the desktop
        }
        // The answer (an id, or an error when no server runs) is of no use: it is dropped.
        sd_bus_call_method_async(bus_, nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", "Notify", nullptr, nullptr, "susssasa{sv}i",
                                 "Wavepluck", 0u, "wavepluck", summary.c_str(), "", 0, 0, kShownMs);
        Pump();
    }

    // Writes what is queued and reads answers, as far as that goes without waiting.
    void Pump() {
        if (!bus_) return;
        for (int budget = 16; budget > 0; --budget) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                Close();  // the bus went away; the next notification opens it anew
                return;
            }
            if (r == 0) return;
        }
    }

    void AddWakes(WakeSet& set) const { AddBus(set, bus_); }

    void Close() {
        if (bus_) sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }

private:
    sd_bus* bus_ = nullptr;
};

Notifier g_notifier;

}  // namespace

void PumpNotifications() { g_notifier.Pump(); }

void AddNotificationWakes(WakeSet& set) { g_notifier.AddWakes(set); }

void ShutdownNotifications() { g_notifier.Close(); }

}  // namespace platform_linux

namespace platform {

void NotifyUnlessFocused(const std::string& summary) {
    GLFWwindow* window = platform_linux::MainWindow();
    if (window && glfwGetWindowAttrib(window, GLFW_FOCUSED)) return;  // the status bar shows it
    platform_linux::g_notifier.Show(summary);
}

}  // namespace platform
