// The lanes at one frame a point or closer: a line through the sample values themselves, with a
// dot on each from 6 points a sample, so that an edge can be put on the very sample the user
// means. Only the visible frames are read, from the history itself (a stored stretch decodes the
// one or two blocks it lies in).
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/palette.h"
#include "app/rect_writer.h"

namespace {

// Points a sample must span for its dot to be drawn.
constexpr float kDotsFromPoints = 6.0f;

}  // namespace

float App::DrawSamples(const Rect& rect, const float yMid[2], float amp) {
    using namespace palette::wave_area;
    const int64_t n = view.count;
    if (n <= 0 || !view.source) return 0.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = uiScale;
    const int64_t first = view.end - n;
    const double fpp = FramesPerPixel();
    for (std::vector<float>& lane : sampleScratch)
        if (static_cast<int64_t>(lane.size()) < n) lane.resize(static_cast<size_t>(n));
    view.source->ReadFloat(first, n, sampleScratch[0].data(), sampleScratch[1].data());

    // A sample stands in the middle of the frame's span: an edge, on a frame boundary, falls
    // between two of them.
    const auto half = static_cast<float>(0.5 / fpp);
    const bool dots = static_cast<float>(1.0 / fpp) >= kDotsFromPoints * s;
    const float dot = 2.0f * s;
    const float laneH = (rect.max.y - rect.min.y) / 2.0f;
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    auto selected = [&](int64_t f) { return hasSelection && lo <= f && f < hi; };
    float peak = 0.0f;
    RectWriter rects(dl);
    for (int lane = 0; lane < 2; ++lane) {
        const float* v = sampleScratch[lane].data();
        const float laneTop = rect.min.y + static_cast<float>(lane) * laneH;
        auto pointOf = [&](int64_t i) {
            const float value = std::isfinite(v[i]) ? std::clamp(v[i], -1.05f, 1.05f) : 0.0f;
            return ImVec2(XOfFrame(first + i, fpp) + half, yMid[lane] - value * amp);
        };
        // One polyline per run of frames in or out of the selection (a run shares its first
        // point with the one before).
        for (int64_t i = 0; i < n;) {
            const bool in = selected(first + i);
            if (i > 0) dl->PathLineTo(pointOf(i - 1));
            int64_t j = i;
            for (; j < n && selected(first + j) == in; ++j) dl->PathLineTo(pointOf(j));
            dl->PathStroke(in ? kSampleLineSelected : kSampleLine, 0, s);
            i = j;
        }
        // Clipped samples are marked along the lane's edge, as the columns mark theirs.
        rects.Reserve(static_cast<int>(dots ? 2 * n : n));
        for (int64_t i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(std::isfinite(v[i]) ? v[i] : 0.0f));
            const float x = XOfFrame(first + i, fpp);
            const float xNext = std::max(x + 1.0f, XOfFrame(first + i + 1, fpp));
            if (v[i] >= 0.999f) rects.Add(ImVec2(x, laneTop), ImVec2(xNext, laneTop + 3.0f * s), kClipMarker);
            if (v[i] <= -0.999f) rects.Add(ImVec2(x, laneTop + laneH - 3.0f * s), ImVec2(xNext, laneTop + laneH), kClipMarker);
            if (dots) {
                const ImVec2 p = pointOf(i);
                rects.Add(ImVec2(p.x - dot, p.y - dot), ImVec2(p.x + dot, p.y + dot),
                          selected(first + i) ? kSampleDotSelected : kSampleDot);
            }
        }
        // Before the next lane's line: the writer holds the draw list's write position meanwhile.
        rects.Finish();
    }
    return peak;
}
