// Another program on the clipboard, as the end-to-end tests need it: a reader that never pauses,
// or an owner that never answers.
//
//   clipboard_peer stream --window ID --seconds S [--outstanding N]
//     Keeps up to N CLIPBOARD requests unanswered at a time without ever waiting for an answer
//     (a clipboard manager polling, a script in a loop), and meanwhile pings the window ID the way
//     a window manager checks that a program still answers (_NET_WM_PING, answered through the
//     root window). Prints one line at the end: "answers A refused R pings P pongs Q slowest MS",
//     MS the longest a ping waited for its answer.
//   clipboard_peer mute --ready FILE
//     Owns CLIPBOARD and answers no request (a hung program), until killed; FILE is written once
//     it owns it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPingPeriod = std::chrono::milliseconds(200);

// The window under test may be gone before the stream ends; that is not this tool's failure.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Takes CLIPBOARD and then sleeps on it.
int Mute(Display* display, const char* ready) {
    const Window self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, self, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != self) return 1;
    if (std::FILE* file = std::fopen(ready, "w")) std::fclose(file);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    Window target = None;
    double seconds = 0;
    long outstanding = 32;
    const char* ready = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--window") == 0) target = std::strtoul(argv[i + 1], nullptr, 0);
        else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--outstanding") == 0) outstanding = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--ready") == 0) ready = argv[i + 1];
    }
    const bool streams = mode == "stream" && target != None && seconds > 0 && outstanding >= 1;
    if (!streams && !(mode == "mute" && ready != nullptr)) {
        std::fprintf(stderr, "usage: clipboard_peer stream --window ID --seconds S [--outstanding N]\n"
                             "       clipboard_peer mute --ready FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "clipboard_peer: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(&IgnoreErrors);
    if (mode == "mute") return Mute(display, ready);
    const Window root = DefaultRootWindow(display);
    // Pings are answered to the root window with the substructure masks.
    XSelectInput(display, root, SubstructureNotifyMask);
    const Window self = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "CLIPBOARD_PEER", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    long sent = 0, answers = 0, refused = 0, pings = 0;
    std::map<long, Clock::time_point> pingSent;
    std::set<long> pongs;
    double slowestPongMs = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto nextPing = Clock::now();
    while (Clock::now() < end) {
        if (Clock::now() >= nextPing) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = target;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = ++pings;  // stands in for the time stamp: names the ping
            event.xclient.data.l[2] = static_cast<long>(target);
            XSendEvent(display, target, False, NoEventMask, &event);
            pingSent[pings] = Clock::now();
            nextPing += kPingPeriod;
        }
        // Up to `outstanding` unanswered requests at a time, topped up in bursts, never waiting.
        for (int i = 0; i < 64 && sent - answers - refused < outstanding; ++i, ++sent)
            XConvertSelection(display, clipboard, utf8, property, self, CurrentTime);
        XFlush(display);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionNotify && event.xselection.requestor == self) {
                ++(event.xselection.property != None ? answers : refused);
            } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                       static_cast<Atom>(event.xclient.data.l[0]) == ping) {
                const long id = event.xclient.data.l[1];
                if (pingSent.count(id) && pongs.insert(id).second) {
                    const std::chrono::duration<double, std::milli> took = Clock::now() - pingSent[id];
                    slowestPongMs = std::max(slowestPongMs, took.count());
                }
            }
        }
        if (sent - answers - refused >= outstanding) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 5);
        }
    }
    std::printf("answers %ld refused %ld pings %ld pongs %zu slowest %.0f\n", answers, refused, pings, pongs.size(),
                slowestPongMs);
    XCloseDisplay(display);
    return 0;
}
