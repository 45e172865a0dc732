// Where a frame's draw commands can put pixels, in framebuffer pixels: the scissor the OpenGL3
// backend sets for a command and the box a triangle's rasterisation stays inside. The window's
// damage and its partial repaint both read draw data through these, so they agree to the pixel.
#pragma once

#include <imgui.h>

// Pixels [x0, x1) x [y0, y1) of a framebuffer, top row first.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    long long Area() const { return Empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
    bool operator==(const PixelRect&) const = default;
};

PixelRect Intersect(const PixelRect& a, const PixelRect& b);
PixelRect Union(const PixelRect& a, const PixelRect& b);  // the box holding both (an empty one adds nothing)
bool Overlap(const PixelRect& a, const PixelRect& b);

// The pixels the backend lets `cmd` touch in a width x height framebuffer: its clip rectangle
// moved and scaled by the draw data and truncated to integers exactly as the backend does
// before glScissor, then kept inside the framebuffer. Empty for a command the backend skips.
PixelRect CommandScissor(const ImDrawCmd& cmd, const ImDrawData& data, int width, int height);

// A box holding every pixel whose centre the triangle covers, a pixel wider on each side for the
// rasteriser's snapping to its sub-pixel grid, inside `bounds`; `bounds` itself when a corner is
// not a finite number (nothing is known of where such a triangle lands). Vertex positions are
// taken as framebuffer pixels: a draw data at display position 0 with scale 1.
PixelRect TriangleBounds(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const PixelRect& bounds);

// The three corners of triangle `t` of `cmd` (its indices from the command's offsets on).
struct Triangle {
    const ImDrawVert* v[3];
};
inline Triangle TriangleOf(const ImDrawList& list, const ImDrawCmd& cmd, unsigned t) {
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset + 3 * t;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    return {{vtx + idx[0], vtx + idx[1], vtx + idx[2]}};
}
