// The grab shortcut on X11: a passive key grab on the root window, on a connection of its own, so
// the key reaches us whichever window has the focus. The server matches the modifier mask exactly,
// so the key is grabbed once for every combination of the lock keys (NumLock, CapsLock,
// ScrollLock) a user may have on. A key another client holds already answers BadAccess, which
// only arrives after a round trip: it is trapped and synced before the answer is given.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/control_socket.h"
#include "platform/linux/wake_set.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/portal_shortcut.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace platform_linux {
namespace {

struct KeyCombo {
    KeySym key = NoSymbol;
    unsigned modifiers = 0;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "Ctrl+Alt+G", "Super+Shift+F9": modifiers in any order, then one key by its X name.
std::optional<KeyCombo> ReadCombo(const std::string& text) {
    KeyCombo combo;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        const std::string word = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (word.empty()) return std::nullopt;
        if (plus == std::string::npos) {
            // Letters are named in lower case by X ("g"); other keys by their own names ("F9").
            combo.key = XStringToKeysym(word.size() == 1 ? Lower(word).c_str() : word.c_str());
            if (combo.key == NoSymbol) return std::nullopt;
            return combo;
        }
        const std::string mod = Lower(word);
        if (mod == "ctrl" || mod == "control")
            combo.modifiers |= ControlMask;
        else if (mod == "alt")
            combo.modifiers |= Mod1Mask;
        else if (mod == "shift")
            combo.modifiers |= ShiftMask;
        else if (mod == "super" || mod == "meta" || mod == "win")
            combo.modifiers |= Mod4Mask;
        else
            return std::nullopt;
        start = plus + 1;
    }
}

// The modifier bit a lock key sits on, 0 when it is on none.
unsigned MaskOf(Display* display, KeySym lock) {
    const KeyCode code = XKeysymToKeycode(display, lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int m = 0; map && code != 0 && m < 8 && mask == 0; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
        }
    }
    if (map) XFreeModifiermap(map);
    return mask;
}

// Under XWayland an X11 key grab fires only while an X11 window has the focus; a desktop whose
// portal offers global shortcuts is asked as well.
bool OnWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0';
}

class Shortcut {
public:
    ~Shortcut() {
        if (display_) XCloseDisplay(display_);
    }

    platform::ShortcutResult Set(const std::string& text) {
        Release();
        if (text.empty()) return platform::ShortcutResult::Off;
        const std::optional<KeyCombo> combo = ReadCombo(text);
        if (!combo) return platform::ShortcutResult::Invalid;
        if (OnWayland()) portal_.Start(text);
        if (!display_) display_ = XOpenDisplay(nullptr);
        if (!display_) return platform::ShortcutResult::Unavailable;
        // Held keys repeat as presses; detectable repeat makes them presses without releases
        // between, which Pump then counts once.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);

        code_ = XKeysymToKeycode(display_, combo->key);
        if (code_ == 0) return platform::ShortcutResult::Invalid;
        const unsigned locks[] = {MaskOf(display_, XK_Num_Lock), LockMask, MaskOf(display_, XK_Scroll_Lock)};
        masks_.clear();
        for (unsigned subset = 0; subset < 8; ++subset) {
            unsigned mask = combo->modifiers;
            for (int i = 0; i < 3; ++i)
                if (subset & (1u << i)) mask |= locks[i];
            if (std::find(masks_.begin(), masks_.end(), mask) == masks_.end()) masks_.push_back(mask);
        }
        const Window root = DefaultRootWindow(display_);
        ErrorTrap trap(display_);
        for (const unsigned mask : masks_) XGrabKey(display_, code_, mask, root, False, GrabModeAsync, GrabModeAsync);
        if (trap.Failed()) {
            Release();
            return platform::ShortcutResult::Taken;
        }
        XSelectInput(display_, root, NoEventMask);
        return platform::ShortcutResult::Active;
    }

    void AddWakes(WakeSet& set) const {
        AddDisplay(set, display_);
        AddBus(set, portal_.Bus());
    }

    // Under XWayland the X11 grab sees only keys meant for our own windows: the portal's binding is
    // what reaches the others.
    bool ReachesEveryWindow() const { return OnWayland() ? portal_.Bound() : display_ && code_ != 0; }

    // A press of the combination asks for a grab; its repeats while held do not.
    void Pump() {
        portal_.Pump();
        if (!display_) return;
        for (int budget = 32; budget > 0 && XPending(display_) > 0; --budget) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyRelease && event.xkey.keycode == code_) held_ = false;
            if (event.type != KeyPress || event.xkey.keycode != code_ || held_) continue;
            held_ = true;
            Fire();
        }
    }

    void Release() {
        portal_.Stop();
        if (!display_ || code_ == 0) return;
        ErrorTrap trap(display_);
        const Window root = DefaultRootWindow(display_);
        for (const unsigned mask : masks_) XUngrabKey(display_, code_, mask, root);
        code_ = 0;
        masks_.clear();
        held_ = false;
    }

private:
    // One press, one grab: where the portal and the X11 grab both see the key (our X11 window
    // has the focus), the second report within a moment is the same press.
    void Fire() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFired_ < std::chrono::milliseconds(300)) return;
        lastFired_ = now;
        AskForGrab();
    }

    PortalShortcut portal_{[this] { Fire(); }};
    std::chrono::steady_clock::time_point lastFired_{};
    Display* display_ = nullptr;
    KeyCode code_ = 0;
    std::vector<unsigned> masks_;
    bool held_ = false;
};

Shortcut g_shortcut;

}  // namespace

void PumpShortcut() { g_shortcut.Pump(); }

void AddShortcutWakes(WakeSet& set) { g_shortcut.AddWakes(set); }

void ShutdownShortcut() { g_shortcut.Release(); }

}  // namespace platform_linux

namespace platform {

ShortcutResult SetGrabShortcut(const std::string& shortcut) { return platform_linux::g_shortcut.Set(shortcut); }

bool GrabShortcutReachesEveryWindow() { return platform_linux::g_shortcut.ReachesEveryWindow(); }

}  // namespace platform
