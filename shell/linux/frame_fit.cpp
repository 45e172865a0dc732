// The rules that keep a window reachable and renderable: which monitor a frame belongs to, and
// how it is pulled back inside that monitor and the driver's limits.
#include "shell/linux/frame_fit.h"

#include <algorithm>
#include <cstdint>

namespace shell_linux {
namespace {

// X11 window sizes and coordinates are 16-bit.
constexpr int kX11Limit = 32767;
// How much of the window must lie on a monitor for the user to grab it.
constexpr int kGrab = 48;

// Width and height of the part two frames share (negative when they do not meet); 64-bit, as
// frames may reach the 16-bit limits in both directions.
struct Extent {
    int64_t width;
    int64_t height;
};
Extent Shared(const WindowFrame& a, const WindowFrame& b) {
    return {std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max(a.x, b.x),
            std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max(a.y, b.y)};
}

int64_t Overlap(const WindowFrame& a, const WindowFrame& b) {
    const Extent e = Shared(a, b);
    return e.width > 0 && e.height > 0 ? e.width * e.height : 0;
}

bool Grabbable(const WindowFrame& f, const WindowFrame& area) {
    const Extent e = Shared(f, area);
    return e.width >= kGrab && e.height >= kGrab;
}

// Within the work area, not below the minimum, and in any case not above what the driver renders.
int FitSide(int wanted, int area, int minimum, int maxSide) {
    int side = wanted;
    if (area > 0) side = std::min(side, area);
    side = std::max(side, minimum);
    return std::max(1, std::min(side, maxSide));
}

}  // namespace

int LargestDrawableSide(const std::vector<int>& driverLimits) {
    int side = kX11Limit;
    for (int limit : driverLimits)
        if (limit > 0) side = std::min(side, limit);
    return side;
}

Placement FitFrame(const std::optional<WindowFrame>& saved, const std::vector<WindowFrame>& workAreas,
                   const FrameRules& rules) {
    // The default size is fitted like a remembered frame, to the primary monitor it opens on.
    const WindowFrame wanted = saved ? *saved : WindowFrame{0, 0, rules.defaultWidth, rules.defaultHeight};
    const WindowFrame* home = workAreas.empty() ? nullptr : &workAreas.front();
    int64_t most = 0;
    for (const WindowFrame& area : workAreas) {
        const int64_t shared = saved ? Overlap(wanted, area) : 0;
        if (shared > most) {
            most = shared;
            home = &area;
        }
    }
    Placement p;
    p.width = FitSide(wanted.width, home ? home->width : 0, rules.minWidth, rules.maxSide);
    p.height = FitSide(wanted.height, home ? home->height : 0, rules.minHeight, rules.maxSide);

    if (workAreas.empty()) return p;
    p.positioned = true;
    if (saved) {
        const WindowFrame fitted{saved->x, saved->y, p.width, p.height};
        for (const WindowFrame& area : workAreas) {
            if (Grabbable(fitted, area)) {
                p.x = saved->x;
                p.y = saved->y;
                return p;
            }
        }
    }
    const WindowFrame& primary = workAreas.front();
    p.x = primary.x + std::max(0, (primary.width - p.width) / 2);
    p.y = primary.y + std::max(0, (primary.height - p.height) / 2);
    return p;
}

}  // namespace shell_linux
