// The pixel boxes of commands and triangles (see draw_bounds.h).
#include "shell/linux/draw_bounds.h"

#include <algorithm>
#include <cmath>

namespace {

// Far outside any framebuffer, and every float inside converts to an int without overflow.
constexpr float kFar = 16777216.0f;

float Tame(float v) { return std::clamp(v, -kFar, kFar); }

}  // namespace

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelRect Union(const PixelRect& a, const PixelRect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool Overlap(const PixelRect& a, const PixelRect& b) { return !Intersect(a, b).Empty(); }

PixelRect CommandScissor(const ImDrawCmd& cmd, const ImDrawData& data, int width, int height) {
    const PixelRect frame{0, 0, width, height};
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const float minX = (cmd.ClipRect.x - off.x) * scale.x, minY = (cmd.ClipRect.y - off.y) * scale.y;
    const float maxX = (cmd.ClipRect.z - off.x) * scale.x, maxY = (cmd.ClipRect.w - off.y) * scale.y;
    if (std::isnan(minX) || std::isnan(minY) || std::isnan(maxX) || std::isnan(maxY)) return frame;
    if (maxX <= minX || maxY <= minY) return {};
    // The backend's glScissor(x, y, w, h) counts rows from the bottom: (int)(height - maxY) up
    // (int)(maxY - minY) rows. Truncated the same way here, then turned top row first.
    const int x = static_cast<int>(Tame(minX));
    const int w = static_cast<int>(Tame(maxX - minX));
    const int y = static_cast<int>(Tame(static_cast<float>(height) - maxY));
    const int h = static_cast<int>(Tame(maxY - minY));
    return Intersect({x, height - y - h, x + w, height - y}, frame);
}

PixelRect TriangleBounds(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const PixelRect& bounds) {
    for (const ImDrawVert* v : {&a, &b, &c})
        if (!std::isfinite(v->pos.x) || !std::isfinite(v->pos.y)) return bounds;
    const float minX = std::min({a.pos.x, b.pos.x, c.pos.x}), maxX = std::max({a.pos.x, b.pos.x, c.pos.x});
    const float minY = std::min({a.pos.y, b.pos.y, c.pos.y}), maxY = std::max({a.pos.y, b.pos.y, c.pos.y});
    const PixelRect box{static_cast<int>(std::floor(Tame(minX))) - 1, static_cast<int>(std::floor(Tame(minY))) - 1,
                        static_cast<int>(std::ceil(Tame(maxX))) + 1, static_cast<int>(std::ceil(Tame(maxY))) + 1};
    return Intersect(box, bounds);
}
