// Waiting inside a frame. The folder picker runs from App::Frame and waits for another program;
// meanwhile the window must stay alive (its events serviced, the drag-out's X traffic answered,
// its picture repainted) without App::Frame ever being entered again, and without the main
// window taking clicks or keys meant for nothing (as under a modal dialog).
#pragma once

#include <functional>

namespace platform_linux {

// Set by the shell: shows the last finished frame again, building no new one. May be empty.
void SetLastFrameRedraw(std::function<void()> redraw);
// Set by the shell: shows and raises the window when a second start asks meanwhile. May be empty.
void SetModalRaise(std::function<void()> raise);

// True while some code waits inside a frame: the shell ignores key and button presses then
// (releases still pass, so nothing stays stuck down).
bool InModalWait();

// Marks a wait inside a frame for its lifetime; Service() is called every few milliseconds.
class ModalWait {
public:
    ModalWait();
    ~ModalWait();
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;

    // Services the window's events, the drag-out and the control socket (a grab asked for meanwhile
    // is told the instance is busy), and repaints the last frame where the window system lost it.
    // Never blocks.
    void Service();
};

}  // namespace platform_linux
