// Which pixels of the window a new frame changes, worked out from its draw data alone, so that
// only those are painted again and put on screen: on a software renderer filling pixels is
// nearly all of a frame's cost, and a live frame changes a part of the window (a falling meter is
// a small rectangle). The window is cut into tiles; each keeps a hash of everything that can
// paint into it (each triangle whose box meets it, with its scissor and texture, in drawing
// order). A tile is damaged when its hash differs from the frame before, or when it samples
// texels uploaded since. UI thread; no GL.
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "shell/linux/draw_bounds.h"

// Texels of a texture whose contents changed since the frame before.
struct TexelChange {
    ImTextureID texture = nullptr;
    int width = 0;  // the texture's size in texels
    int height = 0;
    PixelRect texels;  // the texels changed, x along the width
};

// What the textures a renderer fills went through since the last Take, one box per texture: the
// texture host notes each making, upload and freeing here.
class TexelLog {
public:
    // A texture made counts as changed whole: a name freed before may come back, and whatever the
    // window showed through it is stale.
    void Made(ImTextureID texture, int width, int height);
    void Uploaded(ImTextureID texture, const PixelRect& texels);
    void Freed(ImTextureID texture);
    // The changes since the last call.
    const std::vector<TexelChange>& Take();

private:
    std::vector<TexelChange> textures_;  // every live texture, with what changed since the last Take
    std::vector<TexelChange> taken_;
};

class FrameDamage {
public:
    static constexpr int kTile = 16;     // pixels on a tile's side
    static constexpr int kMostRects = 8;  // each costs a pass over the draw data and a copy to the screen

    // The next frame counts as changed everywhere: the window's contents were lost (an expose, a
    // restore), or the font texture was made anew.
    void Invalidate() { known_ = false; }

    // The rectangles (disjoint, inside the width x height framebuffer) where the frame `data`,
    // drawn over `clear`, differs from the frame before; none when nothing changed. The whole
    // framebuffer for the first frame, after Invalidate, at a new size or clear colour, and for
    // draw data the tiles cannot follow (a draw callback, a display offset or scale). `changed`
    // lists the texels uploaded since the frame before.
    const std::vector<PixelRect>& Next(const ImDrawData& data, int width, int height, ImVec4 clear,
                                       const std::vector<TexelChange>& changed);
    // Whether the last Next gave the whole framebuffer.
    bool Whole() const { return whole_; }

private:
    bool HashTiles(const ImDrawData& data, const std::vector<TexelChange>& changed);  // false: not all drawing followed
    void CollectRects();
    void MergeRects();

    bool known_ = false;  // the tiles hold the frame before
    int width_ = 0;
    int height_ = 0;
    ImVec4 clear_;
    int cols_ = 0;
    int rows_ = 0;
    std::vector<uint64_t> hashes_;    // this frame's, per tile, row by row
    std::vector<uint64_t> previous_;  // the frame before's
    std::vector<uint8_t> damaged_;
    bool whole_ = true;
    std::vector<PixelRect> rects_;  // in tiles while they are collected, then in pixels
};
