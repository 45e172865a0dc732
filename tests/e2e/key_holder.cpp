// Another program that holds a key: grabs Ctrl+Alt+<key> (first argument, an X key name) on the
// root window, writes "ready" to the file given second, and keeps the grab until it is ended.
#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
    XGrabKey(display, code, ControlMask | Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (std::FILE* ready = std::fopen(argv[2], "w")) {
        std::fputs("ready\n", ready);
        std::fclose(ready);
    }
    for (;;) pause();
}
