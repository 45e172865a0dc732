// A frame's draw data cut down to a few rectangles of the window, so that the renderer backend
// paints those and leaves every other pixel as the frame before left it: each command's scissor
// meets each rectangle in turn, and of its triangles only the runs that can reach the rectangle
// are kept (the rasteriser would set up every other one only to throw it away, once per
// rectangle). UI thread; no GL.
#pragma once

#include <memory>
#include <vector>

#include <imgui.h>

#include "shell/linux/draw_bounds.h"

class ClippedFrame {
public:
    // Copies `data` (at display position 0 and scale 1, as FrameDamage requires of a frame it
    // does not give whole) limited to `rects`, which are disjoint and inside the width x height
    // framebuffer. Keeps the storage of earlier copies.
    void Build(const ImDrawData& data, int width, int height, const std::vector<PixelRect>& rects);
    // The copy, ready for the renderer backend.
    ImDrawData* Data() { return &data_; }

private:
    void Clip(const ImDrawList& list, const ImDrawCmd& cmd, const PixelRect& scissor,
              const std::vector<PixelRect>& rects, ImDrawList& to);

    std::vector<std::unique_ptr<ImDrawList>> lists_;
    ImVector<ImDrawList*> pointers_;
    ImDrawData data_;
    std::vector<PixelRect> boxes_;  // the triangles of the command being clipped
};
