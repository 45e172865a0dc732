// The grab shortcut on Wayland desktops whose portal offers global shortcuts (KDE Plasma; GNOME
// from 48): org.freedesktop.portal.GlobalShortcuts over the session bus with sd-bus. Every call is
// sent without waiting and every answer comes back through the loop's pump, so a slow or absent
// portal costs the UI nothing. Order: CreateSession (with both handle tokens, which KDE requires)
// -> its Response names the session -> BindShortcuts -> its Response (GNOME's comes once the user
// has answered the portal's own dialog) -> Activated signals ask for grabs. A refusal is an answer
// like any other: a Response with code 1 (the user said no) or 2, a bound list without our key, or
// an error in reply to BindShortcuts; only an error in reply to CreateSession means no portal.
#include "platform/linux/portal_shortcut.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

namespace platform_linux {
namespace {

// Owns one session bus connection and walks a small state machine over it, held in step_. Start
// opens the bus, installs the signal matches and queues the first call; from then on the static
// callbacks run inside sd_bus_process, which Pump drives. OnResponse advances the state and calls
// Bind once it has the session handle, while OnCallReply just records failures. OnActivated
// compares the signal with that handle before running the owner's callback. Stop closes the bus
// and returns the state to Off, so a new attempt can begin.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "grab";

// The portal's spelling of a key combination: "Ctrl+Alt+G" -> "CTRL+ALT+g".
std::string PortalTrigger(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        std::string word = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos) {
            // A one-character key goes to lower case and a longer name such as "F9" is kept as
            // written, so "Super+Shift+F9" becomes "LOGO+SHIFT+F9".
            if (word.size() == 1) word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
            return out + word;
        }
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The word is already upper case here, so these comparisons catch the user's spelling in
        // any case.
        if (word == "CONTROL") word = "CTRL";
        if (word == "SUPER" || word == "META" || word == "WIN") word = "LOGO";
        out += word + "+";
        start = plus + 1;
    }
}

}  // namespace

PortalShortcut::PortalShortcut(std::function<void()> activated) : activated_(std::move(activated)) {}

PortalShortcut::~PortalShortcut() { Stop(); }

bool PortalShortcut::Start(const std::string& shortcut) {
    Stop();
    if (shortcut.empty()) return false;
    if (sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        step_ = Step::Unavailable;
        return false;
    }
    shortcut_ = shortcut;
    // Tokens unique to this process and attempt: the portal derives the request and session paths
    // from them.
    token_ = "wavepluck" + std::to_string(::getpid()) + "_" + std::to_string(++attempts_);
    bindToken_ = token_ + "_bind";
    sd_bus_match_signal_async(bus_, nullptr, kPortal, nullptr, "org.freedesktop.portal.Request", "Response",
                              &PortalShortcut::OnResponse, nullptr, this);
    sd_bus_match_signal_async(bus_, nullptr, kPortal, kPortalPath, kShortcuts, "Activated",
                              &PortalShortcut::OnActivated, nullptr, this);
    const int r = sd_bus_call_method_async(bus_, nullptr, kPortal, kPortalPath, kShortcuts, "CreateSession",
                                           &PortalShortcut::OnCallReply, this, "a{sv}", 2, "handle_token", "s",
                                           token_.c_str(), "session_handle_token", "s", token_.c_str());
    if (r < 0) {
        Stop();
        step_ = Step::Unavailable;
        return false;
    }
    step_ = Step::Creating;
    Pump();
    return true;
}

// Harmless when already stopped. attempts_ is left alone so that the next Start gets a different
// token.
void PortalShortcut::Stop() {
    if (bus_) sd_bus_close_unref(bus_);
    bus_ = nullptr;
    step_ = Step::Off;
    session_.clear();
}

PortalShortcut::State PortalShortcut::Progress() const {
    switch (step_) {
    case Step::Off: return State::Off;
    case Step::Creating:
    case Step::Binding: return State::Asking;
    case Step::Bound: return State::Bound;
    case Step::Refused: return State::Refused;
    case Step::Unavailable: return State::Unavailable;
    }
    return State::Off;
}

void PortalShortcut::Pump() {
    if (!bus_) return;
    for (int budget = 16; budget > 0; --budget) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            Stop();
            step_ = Step::Unavailable;
            return;
        }
        if (r == 0 || !bus_) return;
    }
}

// A method call's own answer. An error to CreateSession means no portal (or no such interface)
// here; to BindShortcuts, with a session granted, it is the portal's no.
int PortalShortcut::OnCallReply(sd_bus_message* reply, void* user, sd_bus_error*) {
    auto* self = static_cast<PortalShortcut*>(user);
    if (!sd_bus_message_is_method_error(reply, nullptr)) return 0;
    if (self->step_ == Step::Creating) self->step_ = Step::Unavailable;
    if (self->step_ == Step::Binding) self->step_ = Step::Refused;
    return 0;
}

int PortalShortcut::OnResponse(sd_bus_message* signal, void* user, sd_bus_error*) {
    auto* self = static_cast<PortalShortcut*>(user);
    if (self->step_ != Step::Creating && self->step_ != Step::Binding) return 0;
    // Only the answer to the request under way: its path ends in that request's token.
    const char* path = sd_bus_message_get_path(signal);
    const std::string suffix = "/" + (self->step_ == Step::Creating ? self->token_ : self->bindToken_);
    if (!path || std::strlen(path) < suffix.size() ||
        std::strcmp(path + std::strlen(path) - suffix.size(), suffix.c_str()) != 0)
        return 0;
    uint32_t response = 2;
    if (sd_bus_message_read(signal, "u", &response) < 0 || response != 0) {
        self->step_ = Step::Refused;
        return 0;
    }
    if (self->step_ == Step::Creating)
        self->TakeSession(signal);
    else
        self->TakeBinding(signal);
    return 0;
}

// CreateSession's results: a{sv} holding "session_handle" (a string, or an object path from some
// portals). Then the key is asked for.
void PortalShortcut::TakeSession(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const bool handle = key && std::strcmp(key, "session_handle") == 0;
            const char* value = nullptr;
            if (handle && sd_bus_message_enter_container(m, 'v', "s") > 0) {
                sd_bus_message_read(m, "s", &value);
                sd_bus_message_exit_container(m);
            } else if (handle && sd_bus_message_enter_container(m, 'v', "o") > 0) {
                sd_bus_message_read(m, "o", &value);
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            if (value) session_ = value;
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    if (session_.empty()) {
        step_ = Step::Unavailable;
        return;
    }
    Bind();
}

// BindShortcuts' results: a{sv} whose "shortcuts" lists what was bound, a(sa{sv}) by id. A list
// without our key is a no (the user may have left it out); a portal that lists nothing bound all.
void PortalShortcut::TakeBinding(sd_bus_message* m) {
    bool listed = false;
    bool ours = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (key && std::strcmp(key, "shortcuts") == 0 && sd_bus_message_enter_container(m, 'v', "a(sa{sv})") > 0) {
                listed = true;
                if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") > 0) {
                    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
                        const char* id = nullptr;
                        sd_bus_message_read(m, "s", &id);
                        if (id && std::strcmp(id, kShortcutId) == 0) ours = true;
                        sd_bus_message_skip(m, "a{sv}");
                        sd_bus_message_exit_container(m);
                    }
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    step_ = !listed || ours ? Step::Bound : Step::Refused;
}

void PortalShortcut::Bind() {
    sd_bus_message* m = nullptr;
    const std::string trigger = PortalTrigger(shortcut_);
    const bool built =
        sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kShortcuts, "BindShortcuts") >= 0 &&
        sd_bus_message_append(m, "o", session_.c_str()) >= 0 &&
        sd_bus_message_append(m, "a(sa{sv})", 1, kShortcutId, 2, "description", "s",
                              "Save the newest seconds Wavepluck heard", "preferred_trigger", "s",
                              trigger.c_str()) >= 0 &&
        sd_bus_message_append(m, "s", "") >= 0 &&
        sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", bindToken_.c_str()) >= 0;
    if (!built || sd_bus_call_async(bus_, nullptr, m, &PortalShortcut::OnCallReply, this, 0) < 0) {
        step_ = Step::Unavailable;
    } else {
        step_ = Step::Binding;
    }
    sd_bus_message_unref(m);
}

int PortalShortcut::OnActivated(sd_bus_message* signal, void* user, sd_bus_error*) {
    auto* self = static_cast<PortalShortcut*>(user);
    const char* session = nullptr;
    const char* id = nullptr;
    // Reads just the two leading arguments; the strings stay valid while the message lives, which
    // covers this callback.
    if (sd_bus_message_read(signal, "os", &session, &id) < 0 || !session || !id) return 0;
    // The match filters by sender, path and signal name, so the session and shortcut id are
    // compared here.
    if (self->session_ == session && std::strcmp(id, kShortcutId) == 0 && self->activated_) self->activated_();
    return 0;
}

}  // namespace platform_linux
