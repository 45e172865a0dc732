// The grab shortcut through the desktop portal, against a stand-in portal on a private session
// bus (tests/e2e/portal_stand_in.py) answering as KDE Plasma's and GNOME 48's do: bound at once;
// bound once the user has answered the portal's own dialog; refused in each of the ways a portal
// says no; and no portal at all.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/portal_shortcut.h"
#include "tests/platform/x11_rig.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using State = platform_linux::PortalShortcut::State;

// A session bus of the test's own, with the stand-in portal on it when `desktop` is given.
class PrivatePortal {
public:
    PrivatePortal(const TempDir& dir, const char* desktop)
        : address_("unix:path=" + (dir / "bus").string()), bus_("DBUS_SESSION_BUS_ADDRESS", address_) {
        daemon_ = x11_rig::Spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address_});
        if (!x11_rig::WaitForFile(dir / "bus", 10s) || desktop == nullptr) return;
        log_ = dir / "portal.log";
        portal_ = x11_rig::Spawn({"/usr/bin/python3", PORTAL_STAND_IN_PY, log_.string(), (dir / "ready").string(), desktop});
        ready_ = x11_rig::WaitForFile(dir / "ready", 10s);
    }
    ~PrivatePortal() {
        for (const pid_t pid : {portal_, daemon_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            x11_rig::WaitExit(pid, 10s);
        }
    }
    bool Ready() const { return ready_; }
    std::string Log() const { return x11_rig::ReadAll(log_); }

private:
    std::string address_;
    ScopedEnv bus_;
    pid_t daemon_ = -1;
    pid_t portal_ = -1;
    std::filesystem::path log_;
    bool ready_ = false;
};

// Pumps the portal's answers for `period` (the loop would, between frames).
void PumpFor(platform_linux::PortalShortcut& portal, std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        portal.Pump();
        std::this_thread::sleep_for(10ms);
    }
}

// Pumps until `done` holds, up to `timeout`.
bool PumpUntil(platform_linux::PortalShortcut& portal, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        portal.Pump();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Bound: at once on KDE, after the dialog on GNOME, where the state says "asking" until the user
// has answered. Either way the portal's press asks for a grab, once.
TEST(PortalShortcut, BoundAtOnceOrOnceTheDialogIsAnsweredAndItsPressAsksForAGrab) {
    struct Case {
        const char* desktop;
        bool dialog;
    };
    for (const Case c : {Case{"kde", false}, Case{"gnome", true}}) {
        SCOPED_TRACE(c.desktop);
        TempDir dir;
        PrivatePortal bus(dir, c.desktop);
        ASSERT_TRUE(bus.Ready());
        int presses = 0;
        platform_linux::PortalShortcut portal([&] { ++presses; });
        ASSERT_TRUE(portal.Start("Ctrl+Alt+G"));
        if (c.dialog) {
            PumpFor(portal, 700ms);
            EXPECT_EQ(portal.Progress(), State::Asking) << "bound before the user answered";
            EXPECT_NE(bus.Log().find("BindShortcuts grab CTRL+ALT+g\n"), std::string::npos) << bus.Log();
        }
        EXPECT_TRUE(PumpUntil(portal, [&] { return portal.Bound(); }, 10s)) << bus.Log();
        EXPECT_TRUE(PumpUntil(portal, [&] { return presses > 0; }, 10s)) << bus.Log();
        PumpFor(portal, 300ms);
        EXPECT_EQ(presses, 1);
    }
}

// Each no is an answer, told apart from a desktop without the portal: the user cancels the
// dialog (code 1), the portal gives up (code 2), replies to BindShortcuts with an error, or binds
// a list without our key. None of them binds, and none is taken for a missing portal.
TEST(PortalShortcut, ARefusalIsARefusalAndNoPortalIsNoPortal) {
    struct Case {
        const char* desktop;  // null: nothing owns the portal's name
        State answer;
    };
    const Case cases[] = {
        {"gnome-cancelled", State::Refused}, {"gnome-failed", State::Refused}, {"gnome-refused", State::Refused},
        {"gnome-unlisted", State::Refused},  {nullptr, State::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop ? c.desktop : "no portal");
        TempDir dir;
        PrivatePortal bus(dir, c.desktop);
        ASSERT_TRUE(c.desktop == nullptr || bus.Ready());
        int presses = 0;
        platform_linux::PortalShortcut portal([&] { ++presses; });
        ASSERT_TRUE(portal.Start("Ctrl+Alt+G"));
        EXPECT_TRUE(PumpUntil(portal, [&] { return portal.Progress() != State::Asking; }, 10s)) << bus.Log();
        EXPECT_EQ(portal.Progress(), c.answer) << bus.Log();
        EXPECT_FALSE(portal.Bound());
        PumpFor(portal, 300ms);
        EXPECT_EQ(portal.Progress(), c.answer) << "the answer changed on its own";
        EXPECT_EQ(presses, 0);
    }
}

// Without a session bus there is no one to ask.
TEST(PortalShortcut, WithoutASessionBusItIsUnavailable) {
    TempDir dir;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "nothing-here").string());
    platform_linux::PortalShortcut portal([] {});
    portal.Start("Ctrl+Alt+G");
    PumpUntil(portal, [&] { return portal.Progress() != State::Asking; }, 5s);
    EXPECT_EQ(portal.Progress(), State::Unavailable);
}

}  // namespace
