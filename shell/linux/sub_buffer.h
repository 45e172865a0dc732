// Puts parts of the window's back buffer on screen without a swap (GLX_MESA_copy_sub_buffer), so
// that a frame which changed a little costs the window system a little, and the back buffer
// keeps the whole picture from one frame to the next: what lets a frame paint only what changed.
// Without the extension (another GLX, or a context made through EGL) the window swaps whole
// frames. UI thread, with the window's context current.
#pragma once

#include <vector>

#include "shell/linux/draw_bounds.h"

struct GLFWwindow;

class SubBuffer {
public:
    // Whether parts of `window`'s back buffer can be shown; until then, and after false, Show
    // does nothing.
    bool Start(GLFWwindow* window);
    bool Started() const { return copy_ != nullptr; }
    // Shows `rects` (top row first) of a back buffer `height` pixels high. False when the X
    // server refused a copy: the window's size changed under it (the back buffer follows only
    // at a swap).
    bool Show(const std::vector<PixelRect>& rects, int height) const;

private:
    void* display_ = nullptr;     // Xlib's Display, kept out of this header with its macros
    unsigned long drawable_ = 0;  // the window's GLXDrawable
    void (*copy_)() = nullptr;    // glXCopySubBufferMESA
};
