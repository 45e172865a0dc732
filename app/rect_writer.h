// Many square rectangles into a draw list at once: room reserved for a run of them and the
// vertices written straight in, where AddRectFilled per rectangle costs a frame most of its time
// (the wave area's columns, the overview's).
#pragma once

#include <imgui.h>

// Writes filled rectangles into room reserved on a draw list, vertex for vertex and index for
// index what AddRectFilled without rounding writes (as ImPlot writes its markers): the column
// loop draws thousands a frame, and the bookkeeping of one call per rectangle was most of its
// cost. The write positions are kept here during a run and handed back at its end.
class RectWriter {
public:
    explicit RectWriter(ImDrawList* dl) : dl_(dl), uv_(ImGui::GetFontTexUvWhitePixel()) {}

    // Room for up to `rects` rectangles; hands back what the previous run left unused.
    void Reserve(int rects) {
        Finish();
        dl_->PrimReserve(6 * rects, 4 * rects);
        vtx_ = dl_->_VtxWritePtr;
        idx_ = dl_->_IdxWritePtr;
        next_ = dl_->_VtxCurrentIdx;
        unused_ = rects;
    }
    void Add(ImVec2 a, ImVec2 c, ImU32 col) {
        const auto i = static_cast<ImDrawIdx>(next_);
        idx_[0] = i;
        idx_[1] = static_cast<ImDrawIdx>(i + 1);
        idx_[2] = static_cast<ImDrawIdx>(i + 2);
        idx_[3] = i;
        idx_[4] = static_cast<ImDrawIdx>(i + 2);
        idx_[5] = static_cast<ImDrawIdx>(i + 3);
        vtx_[0] = {a, uv_, col};
        vtx_[1] = {ImVec2(c.x, a.y), uv_, col};
        vtx_[2] = {c, uv_, col};
        vtx_[3] = {ImVec2(a.x, c.y), uv_, col};
        vtx_ += 4;
        idx_ += 6;
        next_ += 4;
        --unused_;
    }
    void Finish() {
        if (!vtx_) return;
        dl_->_VtxWritePtr = vtx_;
        dl_->_IdxWritePtr = idx_;
        dl_->_VtxCurrentIdx = next_;
        dl_->PrimUnreserve(6 * unused_, 4 * unused_);
        vtx_ = nullptr;
        unused_ = 0;
    }

private:
    ImDrawList* dl_;
    ImVec2 uv_;
    ImDrawVert* vtx_ = nullptr;
    ImDrawIdx* idx_ = nullptr;
    unsigned int next_ = 0;
    int unused_ = 0;
};
