// Fitting the window to what the screen and the graphics driver can hold. A remembered frame is
// fitted to the work area of the monitor it lies on, the default size to the primary's, and no size
// ever passes the largest surface the driver renders: past it the driver crashes or takes gigabytes.
#pragma once

#include <optional>
#include <vector>

#include "shell/linux/window_frame.h"

namespace shell_linux {

// Sizes in pixels, already multiplied by the window's content scale.
struct FrameRules {
    int defaultWidth = 0;  // when no frame is remembered
    int defaultHeight = 0;
    int minWidth = 0;
    int minHeight = 0;
    int maxSide = 0;  // LargestDrawableSide
};

// Where and how large the window opens.
struct Placement {
    int width = 0;
    int height = 0;
    bool positioned = false;  // false: no monitor is known; the window system places it
    int x = 0;
    int y = 0;
};

// The largest width or height the driver renders, from its limits (the renderbuffer and texture
// size, the two viewport dimensions); a limit that is not positive is left out. Never above the
// X11 coordinate range.
int LargestDrawableSide(const std::vector<int>& driverLimits);

// The remembered frame (or the default size) fitted: each side within the work area of the
// monitor the frame overlaps most (the primary for the default size, or when the frame overlaps
// none), never below the minimum, and in any case
// not above maxSide. The remembered position is kept while enough of the window to grab it lies on
// some monitor's work area; otherwise the window is centred on the primary one. `workAreas` holds
// every monitor's work area, the primary first.
Placement FitFrame(const std::optional<WindowFrame>& saved, const std::vector<WindowFrame>& workAreas,
                   const FrameRules& rules);

}  // namespace shell_linux
