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

    // Where the asking stands. A desktop may ask the user first (GNOME shows its own dialog), so
    // the answer can take as long as the user does.
    enum class State {
        Off,          // not asked
        Asking,       // a session or the binding is asked for
        Bound,        // the key reaches the program from every window
        Refused,      // the portal (or the user in its dialog) said no
        Unavailable,  // no portal with global shortcuts here, or the bus went away
    };
    State Progress() const;
    // The portal bound the shortcut; false while asking, or when it refused or is absent.
    bool Bound() const { return Progress() == State::Bound; }

private:
    enum class Step { Off, Creating, Binding, Bound, Refused, Unavailable };

    void Bind();
    static int OnCallReply(sd_bus_message* reply, void* user, sd_bus_error* error);
    static int OnResponse(sd_bus_message* signal, void* user, sd_bus_error* error);
    static int OnActivated(sd_bus_message* signal, void* user, sd_bus_error* error);
    void TakeSession(sd_bus_message* results);
    void TakeBinding(sd_bus_message* results);

    std::function<void()> activated_;
    sd_bus* bus_ = nullptr;
    Step step_ = Step::Off;
    std::string shortcut_;
    std::string token_;      // names the session and the request that asks for it
    std::string bindToken_;  // names the request that binds the key
    std::string session_;
    int attempts_ = 0;
};

}  // namespace platform_linux
