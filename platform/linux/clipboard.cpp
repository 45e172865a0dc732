// Ctrl+C's way out on X11: the program owns CLIPBOARD with one file and answers the pastes.
//
// Under XWayland the compositor bridges the clipboard to Wayland clients (measured on mutter 43,
// KWin 5.27, sway 1.7), but KWin and sway take a new CLIPBOARD owner only while one of the X11
// client's windows has keyboard focus. Ctrl+C reaches us only through our focused window, so the
// ownership is always taken at such a moment, also for a long file still being written: then the
// pastes are held (their readers wait) and answered once the file is whole.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/file_offer.h"
#include "platform/linux/wake_set.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest a paste from another program may hold up the window.
constexpr auto kReadWait = std::chrono::milliseconds(500);
// Requests answered per loop turn: a reader asking without pause must not keep the window from
// its frame (and its window manager's pings).
constexpr int kEventsPerTurn = 16;
// Pastes held for a file still being written; beyond this they are refused.
constexpr std::size_t kMostHeld = 64;

struct EventWanted {
    Window window;
    int type;
    Atom atom;  // the SelectionNotify's target or the PropertyNotify's property
    Time time;  // the SelectionNotify's request time
};

Bool IsWanted(Display*, XEvent* event, XPointer arg) {
    const EventWanted& w = *reinterpret_cast<const EventWanted*>(arg);
    if (event->type != w.type || event->xany.window != w.window) return False;
    if (w.type == SelectionNotify) return event->xselection.target == w.atom && event->xselection.time == w.time;
    return event->xproperty.atom == w.atom && event->xproperty.state == PropertyNewValue;
}

// ISO 8859-1, the STRING type's encoding, as UTF-8.
std::string Utf8FromLatin1(const std::string& latin1) {
    std::string utf8;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// A connection and window of its own, apart from the drag's: a copy and a drag can be under way
// at once, each owning its own selection, and neither's answers wait for the other's traffic.
class ClipboardOwner {
public:
    bool Take(const std::filesystem::path& file, bool whole) {
        if (!Connect()) return false;
        AnswerHeld(false);
        offer_.Set(file);
        file_ = file;
        whole_ = whole;
        return Own();
    }

    bool TakeText(const std::string& utf8) {
        if (!Connect()) return false;
        AnswerHeld(false);
        offer_.SetText(utf8);
        file_.clear();
        whole_ = true;
        return Own();
    }

    // The file offered while it was being written is whole now (the held pastes get it), or never
    // will be (they are refused and the clipboard is given up: nothing of it is left to paste).
    void FileWritten(const std::filesystem::path& file, bool whole) {
        if (!display_ || whole_ || file != file_) return;
        whole_ = true;
        if (!whole && owned_) {
            platform_linux::ErrorTrap trap(display_);
            XSetSelectionOwner(display_, clipboard_, None, time_);
            owned_ = false;
        }
        AnswerHeld(whole);
    }

    // What a paste gets: the plain text we offer while we own CLIPBOARD (asking the X server for
    // it would wait for this very thread to answer), else another owner's text, waited for a
    // moment at most. Empty when there is none.
    std::string Text() {
        if (!Connect()) return {};
        platform_linux::ErrorTrap trap(display_);
        const Window owner = XGetSelectionOwner(display_, clipboard_);
        if (owner == None) return {};
        if (owner == window_) return offer_.PlainText();
        const auto deadline = Clock::now() + kReadWait;
        for (const Atom type : {utf8String_, XA_STRING}) {
            const std::optional<std::string> text = Read(type, deadline);
            if (text) return type == XA_STRING ? Utf8FromLatin1(*text) : *text;
            if (Clock::now() >= deadline) break;
        }
        return {};
    }

    // Answers what is waiting, a few requests per call; never blocks.
    void Service() {
        if (!display_ || XPending(display_) == 0) return;
        // A reader may vanish before its answer is written.
        platform_linux::ErrorTrap trap(display_);
        for (int handled = 0; handled < kEventsPerTurn && XPending(display_) > 0; ++handled) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                const bool offered = request.selection == clipboard_ && owned_ && offer_.Offers(request.target);
                if (offered && !whole_ && held_.size() < kMostHeld)
                    held_.push_back(request);
                else
                    offer_.Answer(request, clipboard_, owned_ && (whole_ || !offered), time_);
            } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
                owned_ = false;  // another program copied something
            }
        }
    }

    void AddWakes(platform_linux::WakeSet& set) const { platform_linux::AddDisplay(set, display_); }

    void Close() {
        if (!display_) return;
        AnswerHeld(false);  // no reader waits for an owner that is gone
        XCloseDisplay(display_);  // gives up the clipboard: nothing of ours is left to paste
        display_ = nullptr;
        owned_ = false;
    }

private:
    // With the data (`give`, while we own the clipboard) or refused.
    void AnswerHeld(bool give) {
        if (held_.empty()) return;
        platform_linux::ErrorTrap trap(display_);  // a reader may have gone meanwhile
        for (const XSelectionRequestEvent& request : held_) offer_.Answer(request, clipboard_, give && owned_, time_);
        held_.clear();
        XFlush(display_);
    }

    bool Own() {
        platform_linux::ErrorTrap trap(display_);
        time_ = ServerTime();
        XSetSelectionOwner(display_, clipboard_, window_, time_);
        owned_ = XGetSelectionOwner(display_, clipboard_) == window_ && !trap.Failed();
        return owned_;
    }

    // CLIPBOARD as `type` from its owner, whole (also when it comes in INCR pieces), before
    // `deadline`; nothing when refused or late. Only this connection's answers are waited for.
    std::optional<std::string> Read(Atom type, Clock::time_point deadline) {
        XDeleteProperty(display_, window_, pasteProperty_);
        const Time asked = ServerTime();
        XConvertSelection(display_, clipboard_, type, pasteProperty_, window_, asked);
        XEvent event;
        if (!WaitFor({window_, SelectionNotify, type, asked}, deadline, &event)) return std::nullopt;
        if (event.xselection.property == None) return std::nullopt;

        // The owner's writing of the answer also told us of a new value: not a piece of an INCR.
        EventWanted written{window_, PropertyNotify, pasteProperty_, 0};
        while (XCheckIfEvent(display_, &event, &IsWanted, reinterpret_cast<XPointer>(&written))) {
        }
        Atom actual = None;
        std::string text = TakeProperty(&actual);
        if (actual != incr_) return text;
        // Incremental: each piece is put after we delete the last; an empty one ends it.
        text.clear();
        for (;;) {
            if (!WaitFor({window_, PropertyNotify, pasteProperty_, 0}, deadline, &event)) return std::nullopt;
            const std::string piece = TakeProperty(&actual);
            if (piece.empty()) return text;
            text += piece;
        }
    }

    // The paste property's bytes, deleted once read (which asks an INCR owner for the next piece).
    std::string TakeProperty(Atom* type) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        *type = None;
        if (XGetWindowProperty(display_, window_, pasteProperty_, 0, LONG_MAX / 4, True, AnyPropertyType, type,
                               &format, &count, &after, &data) != Success)
            return {};
        std::string bytes;
        if (data && format == 8) bytes.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return bytes;
    }

    // Waits for one event of this connection until `deadline`, leaving the others queued.
    bool WaitFor(EventWanted wanted, Clock::time_point deadline, XEvent* event) {
        for (;;) {
            if (XCheckIfEvent(display_, event, &IsWanted, reinterpret_cast<XPointer>(&wanted))) return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 10)));
        }
    }

    bool Connect() {
        if (display_) return true;
        GLFWwindow* window = platform_linux::MainWindow();
        Display* glfwDisplay = window ? glfwGetX11Display() : nullptr;
        if (!glfwDisplay) return false;
        display_ = XOpenDisplay(DisplayString(glfwDisplay));
        if (!display_) return false;
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        timestampProperty_ = XInternAtom(display_, "WAVEPLUCK_TIMESTAMP", False);
        pasteProperty_ = XInternAtom(display_, "WAVEPLUCK_PASTE", False);
        utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
        incr_ = XInternAtom(display_, "INCR", False);
        offer_.Init(display_, platform_linux::FileOffer::Route::Clipboard);
        return true;
    }

    // ICCCM wants a real server time for the ownership, and readers compare it with TIMESTAMP.
    // The server always answers: the property is our own window's.
    Time ServerTime() {
        XChangeProperty(display_, window_, timestampProperty_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        EventWanted wanted{window_, PropertyNotify, timestampProperty_, 0};
        XEvent event;
        XIfEvent(display_, &event, &IsWanted, reinterpret_cast<XPointer>(&wanted));
        return event.xproperty.time;
    }

    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None;
    Atom timestampProperty_ = None;
    Atom pasteProperty_ = None;
    Atom utf8String_ = None;
    Atom incr_ = None;
    platform_linux::FileOffer offer_;
    std::filesystem::path file_;  // the file offered (empty for a text)
    bool whole_ = true;           // false while file_ is being written
    std::vector<XSelectionRequestEvent> held_;
    Time time_ = CurrentTime;
    bool owned_ = false;
};

ClipboardOwner g_clipboard;

}  // namespace

namespace platform {

bool CopyFileToClipboard(const std::filesystem::path& path, FileState state) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return g_clipboard.Take(ec ? path : absolute, state == FileState::Whole);
}

}  // namespace platform

namespace platform_linux {

void PumpClipboard() { g_clipboard.Service(); }

void ClipboardFileWritten(const std::filesystem::path& absoluteFile, bool whole) {
    g_clipboard.FileWritten(absoluteFile, whole);
}

void AddClipboardWakes(WakeSet& set) { g_clipboard.AddWakes(set); }

bool CopyTextToClipboard(const std::string& utf8) { return g_clipboard.TakeText(utf8); }

std::string ClipboardText() { return g_clipboard.Text(); }

void ShutdownClipboard() { g_clipboard.Close(); }

}  // namespace platform_linux
