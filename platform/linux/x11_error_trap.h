// Survives X errors on a connection of our own: other programs' windows can vanish between any
// two of our requests. X11 only.
#pragma once

#include <X11/Xlib.h>

namespace platform_linux {

// Xlib's default error handler ends the process. While a trap is alive, errors on its connection
// are counted instead; the outermost trap syncs before it ends, so no error of ours can arrive
// later. Errors of other connections go to the handler that was installed before. Traps nest on
// one connection (a target lookup inside a pump); two connections take turns, never overlap.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        if (s_depth++ == 0) {
            s_display = display_;
            s_previous = XSetErrorHandler(&ErrorTrap::Handle);
        }
        mark_ = s_errors;
    }
    ~ErrorTrap() {
        XSync(display_, False);
        if (--s_depth == 0) {
            XSetErrorHandler(s_previous);
            s_display = nullptr;
        }
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether a request made since the trap began, or since the last call, failed.
    bool Failed() {
        XSync(display_, False);
        const bool failed = s_errors != mark_;
        mark_ = s_errors;
        return failed;
    }

private:
    static int Handle(Display* display, XErrorEvent* error) {
        if (display == s_display) {
            ++s_errors;
            return 0;
        }
        return s_previous ? s_previous(display, error) : 0;
    }

    Display* display_;
    unsigned long mark_ = 0;
    static inline int s_depth = 0;
    static inline Display* s_display = nullptr;
    static inline unsigned long s_errors = 0;
    static inline XErrorHandler s_previous = nullptr;
};

}  // namespace platform_linux
