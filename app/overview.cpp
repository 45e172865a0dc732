// The overview: the whole history in a strip above the wave area, so that a moment minutes ago
// can be found and gone to. Its lanes are kept like the wave area's columns (one per point, from
// the store's summaries), the view is a frame on it that drags, and a press elsewhere centres
// the view there.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/palette.h"

namespace {

using namespace palette::overview;
constexpr ImU32 kStripBg = palette::wave_area::kPanelBg;
constexpr ImU32 kStripBorder = IM_COL32(38, 44, 56, 255);

}  // namespace

void App::DrawOverview(const Rect& rect) {
    const float s = uiScale;
    const float w = rect.max.x - rect.min.x;
    const float h = rect.max.y - rect.min.y;
    if (w < 1.0f || h < 1.0f || historyFrames <= 0 || !view.source) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const double fpp = static_cast<double>(historyFrames) / static_cast<double>(w);
    const int64_t first = HistoryStart();
    auto xOf = [&](int64_t f) { return rect.max.x - static_cast<float>(static_cast<double>(headFrame - f) / fpp); };
    auto frameOf = [&](float x) {
        const double d = std::clamp(static_cast<double>(rect.max.x - x), 0.0, static_cast<double>(w));
        return headFrame - std::llround(d * fpp);
    };

    dl->AddRectFilled(rect.min, rect.max, kStripBg, 4.0f * s);
    dl->PushClipRect(rect.min, rect.max, true);

    // Both lanes, small, as the wave area draws them: through a picture of their own, so that a
    // frame costs little more than the one new column now and then.
    const int64_t step = std::max<int64_t>(static_cast<int64_t>(std::ceil(fpp)), 1);
    const ColumnSpan span = overviewColumns.Update(*view.source, historyFrames, headFrame, step, view.version);
    const float laneH = h / 2.0f;
    const float q = laneH / 2.0f;
    const LaneGeometry lanes[2] = {{rect.min.y + q, q, 0.9f * q, s}, {rect.min.y + laneH + q, q, 0.9f * q, s}};
    overviewPicture.Draw(dl, waveTextures, span, step, rect.min.y, rect.max.y, lanes, xOf, [](int64_t) { return false; },
                         ColumnPicture::Selection{});

    // The selection, the gaps, then the view: darker outside its frame.
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    if (hasSelection && hi > lo) {
        const float a = xOf(lo);
        dl->AddRectFilled(ImVec2(a, rect.min.y), ImVec2(std::max(xOf(hi), a + 1.0f), rect.max.y), kSelection);
    }
    for (const RecordingGap& gap : viewGaps) {
        if (gap.frame <= first || gap.frame >= headFrame) continue;
        const float x = xOf(gap.frame);
        dl->AddLine(ImVec2(x, rect.min.y), ImVec2(x, rect.max.y), kGap, 1.5f * s);
    }
    // What an audition put into the history, and the frame being heard.
    auditionMarks.CopyInto(first, headFrame, marksDrawn);
    for (const MarkedSpan& mark : marksDrawn) {
        const float a = std::max(xOf(mark.from), rect.min.x);
        dl->AddRectFilled(ImVec2(a, rect.min.y), ImVec2(std::max(xOf(mark.to), a + 1.0f), rect.max.y), kAudition);
    }
    if (const std::optional<int64_t> heard = PlayheadFrame(); heard && *heard >= first && *heard <= headFrame) {
        const float x = xOf(*heard);
        dl->AddLine(ImVec2(x, rect.min.y), ImVec2(x, rect.max.y), kPlayhead, 1.5f * s);
    }
    // At least a few points wide, or a short view would vanish from a long history.
    const float minFrame = 4.0f * s;
    float v0 = xOf(view.end - view.count);
    float v1 = xOf(view.end);
    if (v1 - v0 < minFrame) {
        const float c = (v0 + v1) / 2.0f;
        v0 = c - minFrame / 2.0f;
        v1 = c + minFrame / 2.0f;
    }
    dl->AddRectFilled(rect.min, ImVec2(v0, rect.max.y), kOutsideView);
    dl->AddRectFilled(ImVec2(v1, rect.min.y), rect.max, kOutsideView);
    dl->PopClipRect();
    dl->AddRect(ImVec2(v0, rect.min.y), ImVec2(v1, rect.max.y), kViewFrame, 2.0f * s, 0, 1.5f * s);
    dl->AddRect(rect.min, rect.max, kStripBorder, 4.0f * s);

    // A press on the frame drags it; elsewhere it centres the view on the pressed moment and
    // drags from there. Either looks into the past, so the view pauses.
    ImGui::SetCursorScreenPos(rect.min);
    ImGui::InvisibleButton("##overview", ImVec2(w, h), 0);
    const ImGuiIO& io = ImGui::GetIO();
    const float mx = io.MousePos.x;
    const bool onFrame = mx >= v0 - 2.0f * s && mx <= v1 + 2.0f * s;
    if (ImGui::IsItemHovered() && onFrame) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    const int64_t middle = view.end - view.count / 2;
    if (ImGui::IsItemActivated() && ImGui::IsMousePosValid()) {
        overviewDragging = true;
        overviewGrab = onFrame ? static_cast<double>(frameOf(mx) - middle) : 0.0;
        if (!onFrame) {
            SetPaused(true);
            SetViewWindow(frameOf(mx) + view.count / 2, view.count);
        }
    }
    if (overviewDragging && ImGui::IsItemActive() && ImGui::IsMousePosValid() && io.MouseDelta.x != 0.0f) {
        SetPaused(true);
        const int64_t centre = frameOf(mx) - static_cast<int64_t>(std::llround(overviewGrab));
        SetViewWindow(centre + view.count / 2, view.count);
    }
    if (!ImGui::IsItemActive()) overviewDragging = false;
}
