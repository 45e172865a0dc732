// The grab shortcut through the desktop portal's GlobalShortcuts interface, for Wayland desktops
// where an X11 key grab only fires while an X11 window has the focus. Only platform/linux/ uses it.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

namespace platform_linux {

class PortalShortcut {
public:
    // `activated` runs from Pump (the loop's thread) each time the portal says the key was pressed.
    explicit PortalShortcut(std::function<void()> activated);
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    // Asks the portal for a session and the shortcut (as the user writes it: "Ctrl+Alt+G"); the
    // answers arrive through Pump. False when there is no session bus to ask.
    bool Start(const std::string& shortcut);
    void Stop();
    // Once per loop turn: sends what is queued and handles what came, never waiting.
    void Pump();
    // The bus, for the loop's wait (null while none is open).
    sd_bus* Bus() const { return bus_; }
    // The portal bound the shortcut; false while asking, or when it refused or is absent.
    bool Bound() const { return step_ == Step::Bound; }

private:
    enum class Step { Off, Creating, Binding, Bound, Failed };

    void Bind();
    static int OnCallReply(sd_bus_message* reply, void* user, sd_bus_error* error);
    static int OnResponse(sd_bus_message* signal, void* user, sd_bus_error* error);
    static int OnActivated(sd_bus_message* signal, void* user, sd_bus_error* error);

    std::function<void()> activated_;
    sd_bus* bus_ = nullptr;
    Step step_ = Step::Off;
    std::string shortcut_;
    std::string token_;
    std::string session_;
    int attempts_ = 0;
};

}  // namespace platform_linux
