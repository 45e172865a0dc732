// The wave area's columns kept as a picture: one row of pixels per column, in a ring of slots
// (column j in slot j mod slots), so that a scrolling view paints only the columns that are new
// and the renderer draws the whole envelope as one textured quad. A software renderer spent most
// of a live frame filling thousands of overlapping column rectangles that had not changed.
// The rectangles themselves are the same either way (LaneRects): the picture is theirs, painted
// by the pixel-centre rule a rasteriser uses.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/column_stats.h"
#include "app/wave_columns.h"
#include <imgui.h>

// One filled band of a lane's column, between two heights.
struct LaneRect {
    float top = 0.0f;
    float bottom = 0.0f;
    ImU32 col = 0;
};

// Where a lane lies: its centre, quarter height and the envelope's full-scale amplitude; `s` is the
// UI scale.
struct LaneGeometry {
    float yMid = 0.0f;
    float q = 0.0f;
    float amp = 0.0f;
    float s = 1.0f;
};

// The bands of one lane of one column, bottom one first: the peak envelope, the RMS core and the
// clip markers. Returns how many (at most four).
int LaneRects(const ColumnStats& c, const LaneGeometry& lane, bool selected, LaneRect out[4]);

// The texture the picture is shown through, made by the renderer (the shell). Pixels are
// IM_COL32 values with straight alpha; the texture is sampled nearest and repeats, so that a ring
// that wraps still draws as one quad.
class WaveTextureHost {
public:
    virtual ~WaveTextureHost() = default;
    // A texture of width x height pixels; nullptr when none could be made.
    virtual ImTextureID Make(int width, int height) = 0;
    // Rows first .. first + rows - 1 of a texture `width` pixels wide, one after the other.
    virtual void Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) = 0;
    virtual void Free(ImTextureID texture) = 0;
};

class WaveImage {
public:
    // The vertical layout every slot is painted for: pixel row r is the screen row top + r.
    struct Layout {
        int top = 0;
        int height = 0;
        LaneGeometry lanes[2];
        bool operator==(const Layout& o) const;
    };

    // Room for `slots` columns of `layout`; every slot is painted again when either changed.
    void Prepare(int slots, const Layout& layout);
    // Column `column` holds `c`: its slot is painted unless it already shows exactly that.
    void Set(int64_t column, const ColumnPair& c, bool selected);
    // Forgets what every slot shows (the texture behind it was lost).
    void Invalidate();
    // Changes whenever every slot is to be painted again (Prepare with a change, Invalidate).
    uint64_t Generation() const { return generation_; }

    int Slots() const { return slots_; }
    int Height() const { return layout_.height; }
    const Layout& CurrentLayout() const { return layout_; }
    int SlotOf(int64_t column) const;
    const ImU32* Row(int slot) const { return &pixels_[static_cast<std::size_t>(slot) * layout_.height]; }
    // The rows [from, to) of each lane that any of the columns first .. first + count - 1 paints
    // (from == to when none does): a software renderer blends every pixel a quad covers, the
    // transparent ones too, so the picture is drawn over these rows only.
    void PaintedRows(int64_t first, int64_t count, int from[2], int to[2]) const;
    // The slots painted since the last call, as runs of neighbours (first, count), in order.
    const std::vector<std::pair<int, int>>& TakePainted();

private:
    struct Shown {
        int64_t column = -1;
        ColumnPair stats;
        bool selected = false;
        bool valid = false;
        int rows[2][2] = {{0, 0}, {0, 0}};  // the rows painted, per lane [from, to)
    };
    void Paint(int slot, const ColumnPair& c, bool selected, int rows[2][2]);
    // The rows painted by any slot of a group of neighbours, kept until one of them is painted
    // again: a frame that asks for the painted rows of the view reads a few dozen of these.
    static constexpr int kGroupSlots = 64;
    struct Group {
        int rows[2][2] = {{0, 0}, {0, 0}};
        bool stale = true;
    };
    const int (&GroupRows(int group) const)[2][2];

    int slots_ = 0;
    uint64_t generation_ = 0;
    Layout layout_;
    std::vector<ImU32> pixels_;
    std::vector<Shown> shown_;
    mutable std::vector<Group> groups_;  // slot / kGroupSlots; the last one may be short
    std::vector<int> painted_;
    std::vector<float> mix_;  // one slot's pixels while its bands are laid
    std::vector<std::pair<int, int>> runs_;
};

// The texture a WaveImage is shown through, kept in step with it.
class WaveTexture {
public:
    // The texture, made anew (and the image's slots to be painted again) when the image's size
    // changed; nullptr when the host has none to give.
    ImTextureID Ready(WaveTextureHost& host, WaveImage& image);
    // Hands the texture what was painted since the last call.
    void Upload(WaveTextureHost& host, WaveImage& image);
    void Release(WaveTextureHost& host);

private:
    ImTextureID texture_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};
