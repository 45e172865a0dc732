// A drop target for the drag-out tests, behaving like the common toolkits' targets: it advertises
// XdndAware, fetches the text/uri-list while the drag hovers and says "accept" only once it holds
// the data, answers XdndStatus more than once, and finishes a drop with success or failure.
//
// xdnd_target --ready FILE --log FILE [--data FILE] [--geometry X,Y,W,H] [--version N]
//             [--refuse] [--fail] [--exit-on-drop] [--answer-only-positions] [--want TYPE] [--bridge]
//             [--from-other-window] [--slow-read MS] [--fetch-after-leave]
//   --ready  written once the window is mapped: its window id in decimal
//   --log    one line per event: "enter version=5 slots=A,B,C types=A,B,C" (slots: the three in
//            the message, None for an empty one; types: XdndTypeList when the message says so),
//            "action XdndActionCopy"
//            (each time the offered action changes), "data <bytes, CR LF escaped>", "leave",
//            "drop", "finished success=1"
//   --data   the URI list held when a drop arrives, byte for byte
//   --want   the type fetched (default text/uri-list), as a target that reads only text would
//   --bridge  like KWin's XWayland drag bridge: accepts on the offered types without fetching, then
//             fetches 250 ms after the first position with no message of the source to answer
//             (the bridge's drop on the Wayland side, while the X server still reports the button
//             held); logs "fetch unasked" then
//   --from-other-window  with --bridge: that fetch comes from a second window of this program, as
//                        any client may ask for the drag's data while it runs
//   --slow-read MS  reads the data anew for every position and answers it only then, MS ms after
//                   the data came (a slow target: the source asks again before the answer)
//   --fetch-after-leave  asks for the data once more when told the source left, and logs
//                        "late data <bytes>" or "late data refused"
//   --refuse      fetches the data but never accepts
//   --fail        finishes every drop with the failure bit
//   --exit-on-drop  quits at the drop without finishing, as a crashing target would
//   --answer-only-positions  sends XdndStatus only in answer to XdndPosition (none when the data
//                            arrives), so it accepts only when the source asks again
// It runs until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/select.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string ready, log, data, want = "text/uri-list";
    int x = 700, y = 100, width = 400, height = 400;
    long version = 5;
    bool refuse = false, fail = false, exitOnDrop = false, answerOnlyPositions = false, bridge = false;
    bool fromOtherWindow = false, fetchAfterLeave = false;
    int slowReadMs = 0;
};

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--ready" && hasValue) o.ready = argv[++i];
        else if (a == "--log" && hasValue) o.log = argv[++i];
        else if (a == "--data" && hasValue) o.data = argv[++i];
        else if (a == "--want" && hasValue) o.want = argv[++i];
        else if (a == "--version" && hasValue) o.version = std::atol(argv[++i]);
        else if (a == "--geometry" && hasValue) {
            if (std::sscanf(argv[++i], "%d,%d,%d,%d", &o.x, &o.y, &o.width, &o.height) != 4) return false;
        } else if (a == "--refuse") o.refuse = true;
        else if (a == "--fail") o.fail = true;
        else if (a == "--exit-on-drop") o.exitOnDrop = true;
        else if (a == "--answer-only-positions") o.answerOnlyPositions = true;
        else if (a == "--bridge") o.bridge = true;
        else if (a == "--from-other-window") o.fromOtherWindow = true;
        else if (a == "--fetch-after-leave") o.fetchAfterLeave = true;
        else if (a == "--slow-read" && hasValue) o.slowReadMs = std::atoi(argv[++i]);
        else return false;
    }
    return !o.ready.empty() && !o.log.empty();
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

class Target {
public:
    explicit Target(const Options& o) : o_(o) {}

    bool Open() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        log_ = std::fopen(o_.log.c_str(), "a");
        if (!log_) return false;
        const char* names[] = {"XdndAware", "XdndSelection", "XdndTypeList", "XdndEnter", "XdndPosition",
                               "XdndStatus", "XdndLeave", "XdndDrop", "XdndFinished", "XdndActionCopy",
                               o_.want.c_str(), "XDND_TARGET_DATA"};
        Atom a[12];
        XInternAtoms(display_, const_cast<char**>(names), 12, False, a);
        aware_ = a[0], selection_ = a[1], typeList_ = a[2], enter_ = a[3], position_ = a[4], status_ = a[5];
        leave_ = a[6], drop_ = a[7], finished_ = a[8], copy_ = a[9], want_ = a[10], property_ = a[11];

        XSetWindowAttributes attributes{};
        attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
        attributes.event_mask = StructureNotifyMask | PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), o_.x, o_.y, o_.width, o_.height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        XStoreName(display_, window_, "xdnd target");
        // Never mapped: only a second requestor, named in nothing the source is sent.
        other_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, 0, nullptr);
        XChangeProperty(display_, window_, aware_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&o_.version), 1);
        XMapWindow(display_, window_);
        XEvent event;
        do XWindowEvent(display_, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);

        std::ofstream ready(o_.ready + ".tmp");
        ready << window_ << "\n";
        ready.close();
        return std::rename((o_.ready + ".tmp").c_str(), o_.ready.c_str()) == 0;
    }

    void Run() {
        for (;;) {
            if (fetchDue_ && XPending(display_) == 0) {
                const auto left = fetchAt_ - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    fetchDue_ = false;
                    Log("fetch unasked");
                    Request(CurrentTime, o_.fromOtherWindow ? other_ : window_);
                    continue;
                }
                fd_set fds;
                FD_ZERO(&fds);
                FD_SET(ConnectionNumber(display_), &fds);
                timeval timeout{0, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count())};
                select(ConnectionNumber(display_) + 1, &fds, nullptr, nullptr, &timeout);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage) OnMessage(event.xclient);
            else if (event.type == SelectionNotify) OnData(event.xselection);
        }
    }

private:
    void Log(const std::string& line) {
        std::fprintf(log_, "%s\n", line.c_str());
        std::fflush(log_);
    }

    std::string AtomName(Atom atom) {
        if (atom == None) return "None";
        char* name = XGetAtomName(display_, atom);
        std::string s = name ? name : "?";
        if (name) XFree(name);
        return s;
    }

    void OnMessage(const XClientMessageEvent& m) {
        const Window from = static_cast<Window>(m.data.l[0]);
        if (m.message_type == enter_) {
            source_ = from;
            sourceVersion_ = m.data.l[1] >> 24;
            std::vector<Atom> types;
            std::string slots;
            for (int i = 2; i < 5; ++i) slots += (i > 2 ? "," : "") + AtomName(static_cast<Atom>(m.data.l[i]));
            if (m.data.l[1] & 1) {
                ReadTypeList(from, types);
            } else {
                for (int i = 2; i < 5; ++i) {
                    if (m.data.l[i]) types.push_back(static_cast<Atom>(m.data.l[i]));
                }
            }
            offersWanted_ = false;
            std::string list;
            for (Atom t : types) {
                offersWanted_ = offersWanted_ || t == want_;
                list += (list.empty() ? "" : ",") + AtomName(t);
            }
            data_.clear();
            haveData_ = requested_ = dropped_ = false;
            lastAction_ = None;
            Log("enter version=" + std::to_string(sourceVersion_) + " slots=" + slots + " types=" + list);
        } else if (from != source_) {
            return;
        } else if (m.message_type == position_) {
            const Atom action = static_cast<Atom>(m.data.l[4]);
            if (action != lastAction_) Log("action " + AtomName(action));
            lastAction_ = action;
            // Like the toolkits: fetch first, with the time of the message, and decide after.
            if (o_.bridge) {
                if (offersWanted_ && !requested_ && !fetchDue_) {
                    fetchDue_ = true;
                    fetchAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
                }
            } else if (o_.slowReadMs > 0) {
                if (offersWanted_) ReadNow(static_cast<Time>(m.data.l[3]));
            } else if (offersWanted_ && !requested_) {
                Request(static_cast<Time>(m.data.l[3]));
            }
            SendStatus();
        } else if (m.message_type == leave_) {
            Log("leave");
            source_ = None;
            if (o_.fetchAfterLeave) {
                late_ = true;
                Request(CurrentTime);
            }
        } else if (m.message_type == drop_) {
            Log("drop");
            if (o_.exitOnDrop) std::_Exit(0);
            dropped_ = true;
            if (haveData_) Finish();
            else if (!requested_) Request(static_cast<Time>(m.data.l[2]));
        }
    }

    void ReadTypeList(Window from, std::vector<Atom>& types) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, from, typeList_, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success && data) {
            for (unsigned long i = 0; i < count; ++i) types.push_back(reinterpret_cast<Atom*>(data)[i]);
            XFree(data);
        }
    }

    void Request(Time time, Window requestor = None) {
        requested_ = true;
        XConvertSelection(display_, selection_, want_, property_, requestor != None ? requestor : window_, time);
        XFlush(display_);
    }

    // Like a toolkit's blocking read: nothing else is handled until the data is here.
    void ReadNow(Time time) {
        Request(time);
        XEvent event;
        XIfEvent(display_, &event, [](Display*, XEvent* e, XPointer) { return e->type == SelectionNotify ? True : False; },
                 nullptr);
        OnData(event.xselection);
        timespec pause{o_.slowReadMs / 1000, (o_.slowReadMs % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }

    void OnData(const XSelectionEvent& e) {
        const std::string said = late_ ? "late data" : "data";
        late_ = false;
        if (e.property == None) {
            Log(said + " refused");
            return;
        }
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* bytes = nullptr;
        std::string got;
        if (XGetWindowProperty(display_, e.requestor, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &bytes) == Success && bytes) {
            got.assign(reinterpret_cast<char*>(bytes), count);
            XFree(bytes);
        }
        Log(said + " " + Escaped(got));
        if (said != "data") return;
        data_ = got;
        haveData_ = true;
        if (source_ == None) return;
        if (dropped_) Finish();
        // Unasked, on top of the answer to the next position (a slow reader answers only that).
        else if (!o_.answerOnlyPositions && o_.slowReadMs == 0) SendStatus();
    }

    void SendStatus() {
        const bool accept = (haveData_ || (o_.bridge && offersWanted_)) && !o_.refuse;
        Send(status_, accept ? 3 : 2, 0, 0, accept ? static_cast<long>(copy_) : 0);
    }

    void Finish() {
        if (!o_.data.empty()) {
            std::ofstream out(o_.data, std::ios::binary);
            out << data_;
        }
        const bool success = !o_.fail;
        Log(std::string("finished success=") + (success ? "1" : "0"));
        Send(finished_, success ? 1 : 0, success ? static_cast<long>(copy_) : 0, 0, 0);
        source_ = None;
    }

    void Send(Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        XClientMessageEvent& m = event.xclient;
        m.type = ClientMessage;
        m.display = display_;
        m.window = source_;
        m.message_type = type;
        m.format = 32;
        m.data.l[0] = static_cast<long>(window_);
        m.data.l[1] = l1;
        m.data.l[2] = l2;
        m.data.l[3] = l3;
        m.data.l[4] = l4;
        XSendEvent(display_, source_, False, NoEventMask, &event);
        XFlush(display_);
    }

    Options o_;
    Display* display_ = nullptr;
    std::FILE* log_ = nullptr;
    Window window_ = None;
    Window other_ = None;
    bool late_ = false;  // the next data is the answer to the request after the leave
    Atom aware_, selection_, typeList_, enter_, position_, status_, leave_, drop_, finished_, copy_, want_,
        property_;
    Window source_ = None;
    long sourceVersion_ = 0;
    bool offersWanted_ = false, haveData_ = false, requested_ = false, dropped_ = false;
    bool fetchDue_ = false;
    std::chrono::steady_clock::time_point fetchAt_{};
    Atom lastAction_ = None;
    std::string data_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: xdnd_target --ready FILE --log FILE [--data FILE] [--geometry X,Y,W,H] "
                             "[--version N] [--refuse] [--fail] [--exit-on-drop] [--answer-only-positions] "
                             "[--want TYPE] [--bridge] [--from-other-window] [--slow-read MS] "
                             "[--fetch-after-leave]\n");
        return 2;
    }
    Target target(options);
    if (!target.Open()) {
        std::fprintf(stderr, "xdnd_target: cannot open the display or the files\n");
        return 1;
    }
    target.Run();
}
