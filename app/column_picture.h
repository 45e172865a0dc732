// A run of kept columns put on screen, for the wave area and the overview alike: as a picture of
// one pixel row per column where the renderer keeps a texture (only new or changed columns
// painted, one quad a lane), else as each column's rectangles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>

#include "app/rect_writer.h"
#include "app/wave_columns.h"
#include "app/wave_image.h"

class ColumnPicture {
public:
    // What is selected, as far as the picture is concerned: the columns' colours change with it.
    struct Selection {
        bool shown = false;
        int64_t lo = 0;
        int64_t hi = 0;
        bool operator==(const Selection& o) const { return shown == o.shown && lo == o.lo && hi == o.hi; }
    };

    // UI thread. Draws `span` (columns of `step` frames) over the rows of `top`..`bottom`, lanes
    // as `lanes` lay them. `xOf(frame)` is the screen x of an absolute frame, the one mapping the
    // caller's mouse uses; `selected(column)` whether a column shows as selected, which may change
    // only with `selection`.
    template <typename XOf, typename Selected>
    void Draw(ImDrawList* dl, WaveTextureHost* host, const ColumnSpan& span, int64_t step, float top, float bottom,
              const LaneGeometry (&lanes)[2], XOf xOf, Selected selected, const Selection& selection) {
        if (span.count <= 0) return;
        // Position from the unclamped column bounds (a column's right end is the next one's
        // left end).
        const float x0 = xOf(span.first * step);
        ImTextureID texture = nullptr;
        if (host != nullptr) {
            WaveImage::Layout layout;
            layout.top = static_cast<int>(std::floor(top));
            layout.height = static_cast<int>(std::ceil(bottom)) - layout.top;
            layout.lanes[0] = lanes[0];
            layout.lanes[1] = lanes[1];
            // Some room above the visible count: the count moves by one as the view's ends cut
            // columns, and each change of size makes the texture anew.
            const int needed = static_cast<int>(span.count);
            if (needed > image_.Slots() || needed + 64 < image_.Slots() || !(layout == image_.CurrentLayout()))
                image_.Prepare(needed + 8, layout);
            texture = texture_.Ready(*host, image_);
        }
        if (texture != nullptr) {
            // The columns the span kept as they were show as they did, unless the picture was
            // made anew or the selection moved: a live frame paints its few new columns only.
            const bool sameAsBefore = image_.Generation() == generation_ && selection == selection_ &&
                                      span.update == drawnUpdate_ + 1;
            generation_ = image_.Generation();
            selection_ = selection;
            drawnUpdate_ = span.update;
            for (int64_t j = span.first; j < span.first + span.count; ++j) {
                if (sameAsBefore && j >= span.keptFrom && j < span.keptTo) {
                    j = span.keptTo - 1;
                    continue;
                }
                image_.Set(j, span.cols[j - span.first], selected(j));
            }
            texture_.Upload(*host, image_);
            // Slot j mod slots is texture row j mod slots; the texture repeats, so the ring's wrap
            // needs no second quad. Along x the quad's texture coordinate runs through the slots,
            // along y through a slot's pixels (the texture is transposed: a column's pixels are
            // one of its rows, so a run of new columns is uploaded at once). One quad a lane,
            // over the rows its columns paint.
            const float slots = static_cast<float>(image_.Slots());
            const float v0 = static_cast<float>(image_.SlotOf(span.first)) / slots;
            const float v1 = v0 + static_cast<float>(span.count) / slots;
            const float x1 = xOf((span.first + span.count) * step);
            const float height = static_cast<float>(image_.Height());
            int from[2], to[2];
            image_.PaintedRows(span.first, span.count, from, to);
            for (int lane = 0; lane < 2; ++lane) {
                if (from[lane] == to[lane]) continue;
                const float y0 = static_cast<float>(image_.CurrentLayout().top + from[lane]);
                const float y1 = static_cast<float>(image_.CurrentLayout().top + to[lane]);
                const float u0 = static_cast<float>(from[lane]) / height, u1 = static_cast<float>(to[lane]) / height;
                dl->AddImageQuad(texture, ImVec2(x0, y0), ImVec2(x1, y0), ImVec2(x1, y1), ImVec2(x0, y1),
                                 ImVec2(u0, v0), ImVec2(u0, v1), ImVec2(u1, v1), ImVec2(u1, v0));
            }
            return;
        }
        // Room for a run of columns is reserved at once (at most eight rectangles each; every
        // colour here is opaque enough to draw). A run stays far below the 64K vertices one
        // reservation may span.
        constexpr int64_t kRun = 1024;
        constexpr int kMostRects = 8;
        RectWriter rects(dl);
        float xa = x0;
        for (int64_t i = 0; i < span.count; ++i) {
            if (i % kRun == 0) rects.Reserve(kMostRects * static_cast<int>(std::min(kRun, span.count - i)));
            const int64_t u = (span.first + i) * step;
            const float xNext = xOf(u + step);
            const float xb = std::max(xa + 1.0f, xNext);
            const bool isSelected = selected(span.first + i);
            // The left lane, then the right.
            for (int lane = 0; lane < 2; ++lane) {
                LaneRect bands[4];
                const int n = LaneRects(lane == 0 ? span.cols[i].left : span.cols[i].right, lanes[lane], isSelected, bands);
                for (int k = 0; k < n; ++k) rects.Add(ImVec2(xa, bands[k].top), ImVec2(xb, bands[k].bottom), bands[k].col);
            }
            xa = xNext;
        }
        rects.Finish();
    }

    // UI thread; while the renderer still runs.
    void Release(WaveTextureHost& host) { texture_.Release(host); }

private:
    WaveImage image_;
    WaveTexture texture_;
    uint64_t generation_ = ~uint64_t{0};
    Selection selection_;
    uint64_t drawnUpdate_ = 0;  // the columns' update the picture last showed
};
