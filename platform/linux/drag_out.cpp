// The file drag-out on X11: an XDND source that drives the portable DragSession.
//
// It speaks on a second X connection, from an unmapped InputOnly window that owns XdndSelection,
// and never grabs the pointer: GLFW's implicit grab from the button press keeps the motion and
// the release flowing to GLFW (a grab of our own fails or leaves GLFW with a stuck button). So the
// pointer is polled from PumpDragOut, which the shell calls every loop turn. The keyboard is ours
// for the drag, as in every toolkit's drag, so that Escape cancels it. A file still being written
// is offered like any other, but the requests for it are held (their requestors wait) and answered
// once it is whole.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <iterator>
#include <string>
#include <system_error>
#include <vector>
#include <utility>

#include "platform/drag_session.h"
#include "platform/linux/file_offer.h"
#include "platform/linux/wake_set.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/platform.h"

namespace {

using platform::DragSession;
using Clock = DragSession::Clock;

constexpr long kOurVersion = 5;
// Older targets predate the protocol's final shape; they are treated as not accepting drops.
constexpr long kOldestVersion = 3;
// Targets answer "accept" only once they hold the data: ask again until they do.
constexpr auto kPositionRepeat = std::chrono::milliseconds(100);
// Requests held for a file still being written; beyond this a target asking without pause is
// refused rather than remembered without end.
constexpr std::size_t kMostHeld = 64;
// Pointer events only; the grab's mask replaces GLFW's, so leaving one out starves GLFW of it.
constexpr unsigned kGrabEvents =
    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;

struct Pointer {
    int x = 0;
    int y = 0;
    bool button1 = false;
    Window topChild = None;  // the root's child under the pointer
};

// A window that takes drops: `window` is named in the messages, `sendTo` receives them (it differs
// when the target hands its drops to a proxy).
struct Target {
    Window window = None;
    Window sendTo = None;
    long version = 0;
};

class XdndSource final : public platform::DragBackend {
public:
    // Opens our connection and source window once; false without a window or a display.
    bool Connect();
    void Close();
    Pointer QueryPointer();
    // Everything of one loop turn: answer the targets and the data requests, follow the pointer.
    void Service(DragSession& session, Clock::time_point now);
    // A late data request for the last drop comes on our connection, not the window's.
    void AddWakes(platform_linux::WakeSet& set) const { platform_linux::AddDisplay(set, display_); }

    bool Begin(const std::filesystem::path& file) override;
    void Drop() override;
    void Leave() override;
    void Withdraw() override;
    void Release() override;

private:
    void ReadEvents(DragSession& session, Clock::time_point now);
    // Answers the requests held for a file being written: with the data once it is whole, or
    // refused when it is no longer offered.
    void AnswerHeld();
    void OnKey(DragSession& session, XKeyEvent& key);
    void Follow(DragSession& session, const Pointer& pointer, Clock::time_point now);
    Target FindTarget(const Pointer& pointer);
    long XdndVersion(Window window);
    Window ValidProxy(Window window);
    std::vector<platform::WindowId> Lineage(Window window);
    void Send(Atom type, long l1, long l2, long l3, long l4);
    void SendPosition(DragSession& session, int x, int y, Clock::time_point now);
    void ShowCursor();
    void ReleaseKeyboard();
    Time ServerTime();

    Display* display_ = nullptr;
    Window root_ = None;
    Window source_ = None;
    Display* glfwDisplay_ = nullptr;
    Window glfwWindow_ = None;
    Cursor copyCursor_ = None;
    Cursor noDropCursor_ = None;

    struct {
        Atom aware, proxy, selection, enter, position, status, leave, drop, finished;
        Atom actionCopy, typeList, timestamp;
    } atom_{};

    // The data offered while the drag runs; a request after its outcome is refused.
    platform_linux::FileOffer offer_;
    std::vector<XSelectionRequestEvent> held_;
    bool ownsSelection_ = false;
    Time time_ = CurrentTime;
    bool keyboardGrabbed_ = false;

    Target target_;
    bool accepted_ = false;
    bool positionSent_ = false;
    int sentX_ = 0, sentY_ = 0;
    Clock::time_point sentAt_{};
    Window watched_ = None;    // the target that got the drop, watched for its destruction
    bool watchedGone_ = false;
    bool dropLost_ = false;
};

bool XdndSource::Connect() {
    GLFWwindow* window = platform_linux::MainWindow();
    if (!window) return false;
    Display* glfwDisplay = glfwGetX11Display();
    const Window glfwWindow = glfwGetX11Window(window);
    if (!glfwDisplay || glfwWindow == None) return false;
    glfwDisplay_ = glfwDisplay;
    glfwWindow_ = glfwWindow;
    if (display_) return true;

    display_ = XOpenDisplay(DisplayString(glfwDisplay));
    if (!display_) return false;
    bool made = false;
    {
        platform_linux::ErrorTrap trap(display_);
        root_ = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        source_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWEventMask, &attributes);

        const char* names[] = {"XdndAware", "XdndProxy", "XdndSelection", "XdndEnter", "XdndPosition",
                               "XdndStatus", "XdndLeave", "XdndDrop", "XdndFinished", "XdndActionCopy",
                               "XdndTypeList", "WAVEPLUCK_TIMESTAMP"};
        Atom a[std::size(names)];
        XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
        atom_ = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]};
        offer_.Init(display_, platform_linux::FileOffer::Route::Drag);
        // Announced as a list (and the list bit in XdndEnter), so the offer is never bound to the
        // enter message's three slots.
        const std::vector<Atom>& types = offer_.Types();
        XChangeProperty(display_, source_, atom_.typeList, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));

        // Cursors are server resources: GLFW's connection may name ours in its grab.
        copyCursor_ = XCreateFontCursor(display_, XC_hand2);
        noDropCursor_ = XCreateFontCursor(display_, XC_circle);
        made = !trap.Failed();
    }
    if (!made) Close();
    return made;
}

void XdndSource::Close() {
    held_.clear();
    if (!display_) return;
    XCloseDisplay(display_);  // also gives up the selection and frees the window and cursors
    display_ = nullptr;
    source_ = None;
    ownsSelection_ = false;
    target_ = {};
    watched_ = None;
}

Pointer XdndSource::QueryPointer() {
    Pointer pointer;
    Window rootReturn = None, child = None;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display_, root_, &rootReturn, &child, &pointer.x, &pointer.y, &windowX, &windowY, &mask);
    pointer.button1 = (mask & Button1Mask) != 0;
    pointer.topChild = child;
    return pointer;
}

// A server timestamp for taking the selection: ICCCM wants a real one, and targets fetch the data
// with the time of our messages, which the server refuses when it precedes the ownership.
Time XdndSource::ServerTime() {
    XChangeProperty(display_, source_, atom_.timestamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, source_, PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool XdndSource::Begin(const std::filesystem::path& file) {
    if (!Connect()) return false;
    platform_linux::ErrorTrap trap(display_);
    offer_.Set(file);
    time_ = ServerTime();
    XSetSelectionOwner(display_, atom_.selection, source_, time_);
    ownsSelection_ = XGetSelectionOwner(display_, atom_.selection) == source_;
    if (trap.Failed() || !ownsSelection_) return false;
    target_ = {};
    accepted_ = false;
    positionSent_ = false;
    watched_ = None;
    watchedGone_ = false;
    dropLost_ = false;
    // On the root, since our own window is never viewable. Without the keyboard (another client
    // holds it) the drag still runs; only Escape cannot reach it.
    keyboardGrabbed_ = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, time_) == GrabSuccess;
    ShowCursor();
    return true;
}

void XdndSource::Drop() {
    ReleaseKeyboard();  // the drop is handed over: nothing left to cancel
    if (target_.window == None) return;
    platform_linux::ErrorTrap trap(display_);
    Send(atom_.drop, 0, static_cast<long>(time_), 0, 0);
    if (trap.Failed()) {
        // The target died after it accepted but before the drop reached it: nothing was dropped.
        dropLost_ = true;
        return;
    }
    // A target that dies before it finishes must not leave us waiting the whole outcome wait.
    watched_ = target_.window;
    XSelectInput(display_, watched_, StructureNotifyMask);
    watchedGone_ = trap.Failed();
}

void XdndSource::Leave() {
    ReleaseKeyboard();
    if (target_.window == None || !display_) return;
    platform_linux::ErrorTrap trap(display_);
    Send(atom_.leave, 0, 0, 0, 0);
    target_ = {};
}

// With the ownership's own time: a newer owner (another program's drag) is left alone.
void XdndSource::Withdraw() {
    ReleaseKeyboard();
    if (!display_ || !ownsSelection_) {
        AnswerHeld();
        return;
    }
    platform_linux::ErrorTrap trap(display_);
    XSetSelectionOwner(display_, atom_.selection, None, time_);
    ownsSelection_ = false;
    AnswerHeld();  // refused: no reader waits for a file that is no longer offered
    XFlush(display_);
}

void XdndSource::AnswerHeld() {
    if (held_.empty() || !display_) return;
    platform_linux::ErrorTrap trap(display_);  // a requestor may have gone meanwhile
    for (const XSelectionRequestEvent& request : held_) offer_.Answer(request, atom_.selection, ownsSelection_, time_);
    held_.clear();
    XFlush(display_);
}

void XdndSource::Release() {
    Withdraw();
    if (display_ && watched_ != None) {
        platform_linux::ErrorTrap trap(display_);
        XSelectInput(display_, watched_, NoEventMask);
    }
    watched_ = None;
    watchedGone_ = false;
    dropLost_ = false;
    target_ = {};
    accepted_ = false;
    positionSent_ = false;
    // A drag cancelled with the button still held gives the window its own cursor back.
    if (glfwDisplay_) {
        XChangeActivePointerGrab(glfwDisplay_, kGrabEvents, None, CurrentTime);
        XFlush(glfwDisplay_);
    }
}

void XdndSource::ReleaseKeyboard() {
    if (!display_ || !keyboardGrabbed_) return;
    XUngrabKeyboard(display_, CurrentTime);
    XFlush(display_);
    keyboardGrabbed_ = false;
}

void XdndSource::Service(DragSession& session, Clock::time_point now) {
    if (!display_) return;
    // Between drags only a late data request can be waiting; spare the round trips otherwise.
    if (!session.Busy() && XPending(display_) == 0) return;
    platform_linux::ErrorTrap trap(display_);
    ReadEvents(session, now);
    if (session.FileWhole()) AnswerHeld();
    if (dropLost_) {
        dropLost_ = false;
        session.TargetFinished(false);
    }
    if (watchedGone_) {
        watchedGone_ = false;
        session.TargetGone();
    }

    switch (session.GetState()) {
    case DragSession::State::Active: {
        const Pointer pointer = QueryPointer();
        // Where the button went up decides the target, so follow the pointer there first.
        Follow(session, pointer, now);
        if (!pointer.button1) session.ButtonReleased(now);
        break;
    }
    case DragSession::State::AwaitingAccept:
        if (target_.window != None && now - sentAt_ >= kPositionRepeat) SendPosition(session, sentX_, sentY_, now);
        break;
    default:
        break;
    }
}

void XdndSource::ReadEvents(DragSession& session, Clock::time_point now) {
    // A few events per turn, then back to the frame: a client asking for the data without pause
    // must not keep the loop here (the pump runs every few milliseconds while a drag is on).
    for (int budget = 16; budget > 0 && XPending(display_) > 0; --budget) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
        case SelectionRequest: {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            const bool offered = request.selection == atom_.selection && ownsSelection_ && offer_.Offers(request.target);
            const bool forDrag = offered && target_.window != None;
            // Looked up before the answer: a bridge may destroy its asking window once it has the data.
            const bool fromTarget =
                forDrag && platform::AskedByTarget(Lineage(request.requestor), target_.window, target_.sendTo);
            if (offered && !session.FileWhole()) {
                if (held_.size() < kMostHeld)
                    held_.push_back(request);
                else
                    offer_.Answer(request, atom_.selection, false, time_);
            } else {
                offer_.Answer(request, atom_.selection, ownsSelection_, time_);
            }
            if (forDrag) session.DataRequested(fromTarget, now);
            break;
        }
        case KeyPress:
        case KeyRelease:
            OnKey(session, event.xkey);
            break;
        case SelectionClear:
            if (event.xselectionclear.selection == atom_.selection) ownsSelection_ = false;
            break;
        case DestroyNotify:
            if (watched_ != None && event.xdestroywindow.window == watched_) {
                watched_ = None;
                session.TargetGone();
            }
            break;
        case ClientMessage: {
            const XClientMessageEvent& message = event.xclient;
            const Window from = static_cast<Window>(message.data.l[0]);
            if (from == None || from != target_.window) break;  // an answer to an earlier drag
            if (message.message_type == atom_.status) {
                // Duplicates are normal: every answer just states the target's current view.
                const bool accepts = (message.data.l[1] & 1) != 0;
                if (accepts != accepted_) {
                    accepted_ = accepts;
                    ShowCursor();
                }
                session.TargetStatus(accepts);
            } else if (message.message_type == atom_.finished) {
                // Before version 5 the message carries no success bit: finishing is success.
                const bool success = target_.version < 5 || (message.data.l[1] & 1) != 0;
                session.TargetFinished(success);
            }
            break;
        }
        default:
            break;
        }
    }
}

void XdndSource::Follow(DragSession& session, const Pointer& pointer, Clock::time_point now) {
    const Target target = FindTarget(pointer);
    if (target.window != target_.window) {
        if (target_.window != None) Send(atom_.leave, 0, 0, 0, 0);
        target_ = target;
        accepted_ = false;
        positionSent_ = false;
        if (target_.window != None) {
            // All three slots hold real types (see FileOffer), and bit 0 says: read XdndTypeList.
            const std::vector<Atom>& types = offer_.Types();
            Send(atom_.enter, (target_.version << 24) | 1, static_cast<long>(types[0]), static_cast<long>(types[1]),
                 static_cast<long>(types[2]));
        }
        session.TargetChanged(target_.window != None);
        ShowCursor();
    }
    if (target_.window == None) return;

    // One position at a time until the target answers, as the protocol asks; but a target that
    // holds back its "accept" is asked again, and one that never answers is not waited for forever.
    const bool moved = !positionSent_ || pointer.x != sentX_ || pointer.y != sentY_;
    const bool repeat = !accepted_ && now - sentAt_ >= kPositionRepeat;
    if ((moved && session.PositionsUnanswered() == 0) || repeat) SendPosition(session, pointer.x, pointer.y, now);
}

void XdndSource::SendPosition(DragSession& session, int x, int y, Clock::time_point now) {
    // Always a copy, whatever the modifiers: a target told "move" deletes our file.
    Send(atom_.position, 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), static_cast<long>(time_),
         static_cast<long>(atom_.actionCopy));
    session.PositionSent();
    positionSent_ = true;
    sentX_ = x;
    sentY_ = y;
    sentAt_ = now;
}

void XdndSource::Send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    XClientMessageEvent& message = event.xclient;
    message.type = ClientMessage;
    message.display = display_;
    message.window = target_.window;
    message.message_type = type;
    message.format = 32;
    message.data.l[0] = static_cast<long>(source_);
    message.data.l[1] = l1;
    message.data.l[2] = l2;
    message.data.l[3] = l3;
    message.data.l[4] = l4;
    XSendEvent(display_, target_.sendTo, False, NoEventMask, &event);
    XFlush(display_);
}

// Walks down from the root along the pointer to the first window that takes drops. Our own window
// is XdndAware too (GLFW accepts file drops) and is never a target.
Target XdndSource::FindTarget(const Pointer& pointer) {
    Window window = root_;
    Window child = pointer.topChild;
    for (int depth = 0; depth < 64 && window != None; ++depth) {
        if (window == glfwWindow_ || window == source_) return {};
        const Window proxy = ValidProxy(window);
        const long version = XdndVersion(proxy != None ? proxy : window);
        if (version >= kOldestVersion) {
            return {window, proxy != None ? proxy : window, version < kOurVersion ? version : kOurVersion};
        }
        if (depth > 0) {
            Window rootReturn = None;
            int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
            unsigned mask = 0;
            child = None;
            if (!XQueryPointer(display_, window, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &mask)) {
                return {};
            }
        }
        window = child;
    }
    return {};
}

long XdndSource::XdndVersion(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(display_, window, atom_.aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32 && count == 1) version = reinterpret_cast<long*>(data)[0];
        XFree(data);
    }
    return version;
}

// A proxy counts only when it names itself as its own proxy: a stale property must not divert us.
Window XdndSource::ValidProxy(Window window) {
    auto read = [this](Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window proxy = None;
        if (XGetWindowProperty(display_, w, atom_.proxy, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && count == 1) proxy = reinterpret_cast<Window*>(data)[0];
            XFree(data);
        }
        return proxy;
    };
    const Window proxy = read(window);
    if (proxy == None) return None;
    platform_linux::ErrorTrap trap(display_);
    const bool valid = read(proxy) == proxy && !trap.Failed();
    return valid ? proxy : None;
}

// The window and its ancestors below the root, nearest first; it stops where a window is gone.
std::vector<platform::WindowId> XdndSource::Lineage(Window window) {
    std::vector<platform::WindowId> lineage;
    platform_linux::ErrorTrap trap(display_);
    for (int depth = 0; depth < 64 && window != None && window != root_; ++depth) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        lineage.push_back(window);
        window = parent;
    }
    return lineage;
}

// The keyboard belongs to the drag: Escape cancels it, other presses go nowhere. Releases are
// handed on to our window, so a key held when the drag began (Control, say) is not left down there.
void XdndSource::OnKey(DragSession& session, XKeyEvent& key) {
    if (key.type == KeyPress) {
        if (XLookupKeysym(&key, 0) == XK_Escape) session.CancelPressed();
        return;
    }
    if (!glfwDisplay_ || glfwWindow_ == None) return;
    XEvent release{};
    release.xkey = key;
    release.xkey.display = display_;
    release.xkey.window = glfwWindow_;
    release.xkey.subwindow = None;
    release.xkey.send_event = True;
    XSendEvent(display_, glfwWindow_, False, KeyReleaseMask, &release);
    XFlush(display_);
}

void XdndSource::ShowCursor() {
    if (!glfwDisplay_) return;
    // Changes nothing once the button is up: GLFW's implicit grab has ended by then.
    XChangeActivePointerGrab(glfwDisplay_, kGrabEvents,
                             target_.window != None && accepted_ ? copyCursor_ : noDropCursor_, CurrentTime);
    XFlush(glfwDisplay_);
}

// Declared in this order so the session, which may hold a completion, goes first at exit.
XdndSource g_source;
DragSession g_session{g_source};

}  // namespace

namespace platform {

void DragFileOut(const std::filesystem::path& path, std::function<void(DragResult)> done, FileState state) {
    const bool hasWindow = !g_session.Busy() && g_source.Connect();
    const Pointer pointer = hasWindow ? g_source.QueryPointer() : Pointer{};
    g_session.Request(path, std::move(done), hasWindow, pointer.button1, state == FileState::Whole);
    // The caller asks from a frame that saw the pointer move with the button held, so the drag
    // begins now. Waiting for a further motion lost drags whose pointer had already come to rest
    // over the target when a slow frame asked: the release then ended a drag that never began.
    g_session.PointerMoved();
}

void FileWritten(const std::filesystem::path& path, bool whole) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (g_session.Busy() && g_session.File() == (ec ? path : absolute)) g_session.FileWritten(whole, Clock::now());
    platform_linux::ClipboardFileWritten(ec ? path : absolute, whole);
}

}  // namespace platform

namespace platform_linux {

void PumpDragOut() {
    g_session.Tick(Clock::now());
    g_source.Service(g_session, Clock::now());
    PumpClipboard();
}

bool DragOutBusy() { return g_session.Busy(); }

void AddDragWakes(WakeSet& set) { g_source.AddWakes(set); }

void ShutdownDragOut() {
    g_session.Shutdown();
    g_source.Close();
    ShutdownClipboard();
}

}  // namespace platform_linux
