// Draw data limited to rectangles (see clipped_frame.h).
#include "shell/linux/clipped_frame.h"

#include "shell/linux/imgui_backend_compat.h"

namespace {

// Triangles out of reach drawn anyway rather than a draw call more: a few cost the rasteriser
// less than a call's set-up.
constexpr unsigned kGap = 32;

}  // namespace

void ClippedFrame::Build(const ImDrawData& data, int width, int height, const std::vector<PixelRect>& rects) {
    while (lists_.size() < static_cast<size_t>(data.CmdListsCount))
        lists_.push_back(std::make_unique<ImDrawList>(nullptr));
    pointers_.resize(0);  // ImVector::clear would free its storage
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& from = *data.CmdLists[n];
        ImDrawList& to = *lists_[static_cast<size_t>(n)];
        imgui_compat::CopyInto(to.IdxBuffer, from.IdxBuffer);
        imgui_compat::CopyInto(to.VtxBuffer, from.VtxBuffer);
        to.CmdBuffer.resize(0);
        to.Flags = from.Flags;
        for (const ImDrawCmd& cmd : from.CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                to.CmdBuffer.push_back(cmd);
                continue;
            }
            const PixelRect scissor = CommandScissor(cmd, data, width, height);
            if (!scissor.Empty()) Clip(from, cmd, scissor, rects, to);
        }
        pointers_.push_back(&to);
    }
    imgui_compat::CopyDrawData(data_, data, pointers_);
}

// The rects are disjoint, so painting a command into one rect after the other keeps the order
// of the commands at every pixel.
void ClippedFrame::Clip(const ImDrawList& list, const ImDrawCmd& cmd, const PixelRect& scissor,
                        const std::vector<PixelRect>& rects, ImDrawList& to) {
    const unsigned triangles = cmd.ElemCount / 3;
    boxes_.resize(triangles);
    for (unsigned t = 0; t < triangles; ++t) {
        const Triangle tri = TriangleOf(list, cmd, t);
        boxes_[t] = TriangleBounds(*tri.v[0], *tri.v[1], *tri.v[2], scissor);
    }
    for (const PixelRect& rect : rects) {
        const PixelRect clip = Intersect(scissor, rect);
        if (clip.Empty()) continue;
        for (unsigned t = 0; t < triangles;) {
            if (!Overlap(boxes_[t], clip)) {
                ++t;
                continue;
            }
            const unsigned first = t;
            unsigned last = t;
            for (++t; t < triangles && t - last <= kGap; ++t)
                if (Overlap(boxes_[t], clip)) last = t;
            ImDrawCmd part = cmd;
            part.ClipRect = ImVec4(static_cast<float>(clip.x0), static_cast<float>(clip.y0), static_cast<float>(clip.x1),
                                   static_cast<float>(clip.y1));
            part.IdxOffset = cmd.IdxOffset + 3 * first;
            part.ElemCount = 3 * (last - first + 1);
            to.CmdBuffer.push_back(part);
            t = last + 1;
        }
    }
}
