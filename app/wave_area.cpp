// The wave area: a panel with a time grid, the left and right lanes as per-column peak envelopes
// with an RMS core and clip markers, the selection with handles and a length badge, the capture
// message and the mouse line; it ends with the mouse gestures.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/app.h"
#include "app/palette.h"
#include "app/column_picture.h"
#include "app/time_ticks.h"
#include "app/wave_image.h"
#include "capture/app_source.h"

namespace {

// The parts of `outer` around `inner` (inside it): above, below, left and right of it.
int Around(const App::Rect& outer, const App::Rect& inner, App::Rect out[4]) {
    int n = 0;
    auto add = [&](ImVec2 a, ImVec2 b) {
        if (b.x > a.x && b.y > a.y) out[n++] = {a, b};
    };
    add(outer.min, ImVec2(outer.max.x, inner.min.y));
    add(ImVec2(outer.min.x, inner.max.y), outer.max);
    add(ImVec2(outer.min.x, inner.min.y), ImVec2(inner.min.x, inner.max.y));
    add(ImVec2(inner.max.x, inner.min.y), ImVec2(outer.max.x, inner.max.y));
    return n;
}

}  // namespace

App::Rect App::PanelInterior(const Rect& panel) const {
    // Past the corners' rounding and the outline's soft edge, on whole pixels so that the window's
    // background around it meets the clear colour without a seam.
    const float inset = std::ceil(10.0f * uiScale) + 2.0f;
    const Rect r{ImVec2(std::ceil(panel.min.x + inset), std::ceil(panel.min.y + inset)),
                 ImVec2(std::floor(panel.max.x - inset), std::floor(panel.max.y - inset))};
    if (r.max.x <= r.min.x || r.max.y <= r.min.y) return {};
    return r;
}

void App::DrawWindowBackground(const Rect& window, const Rect& panel) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Rect inside = PanelInterior(panel);
    if (inside.max.x <= inside.min.x) {
        dl->AddRectFilled(window.min, window.max, palette::kWindowBg);
        return;
    }
    Rect around[4];
    const int n = Around(window, inside, around);
    for (int i = 0; i < n; ++i) dl->AddRectFilled(around[i].min, around[i].max, palette::kWindowBg);
}

void App::DrawWaveArea(const Rect& rect) {
    constexpr ImU32 kPanelBg = palette::wave_area::kPanelBg;
    constexpr ImU32 kSecondLine = IM_COL32(255, 255, 255, 13);
    constexpr ImU32 kHalfSecondLine = IM_COL32(255, 255, 255, 6);
    constexpr ImU32 kCentreLine = IM_COL32(255, 255, 255, 22);
    constexpr ImU32 kHalfAmpGuide = IM_COL32(255, 255, 255, 6);
    constexpr ImU32 kBorder = IM_COL32(38, 44, 56, 255);  // also the lane separator
    constexpr ImU32 kLaneLabel = IM_COL32(86, 96, 114, 255);
    constexpr ImU32 kSelectionFill = palette::WithAlpha(palette::kAmber, 28);
    constexpr ImU32 kSelectionEdge = palette::WithAlpha(palette::kAmber, 230);
    constexpr ImU32 kSelectionHandle = palette::kAmber;
    constexpr ImU32 kBadge = palette::WithAlpha(palette::kAmber, 235);
    constexpr ImU32 kBadgeText = palette::wave_area::kBadgeText;
    constexpr ImU32 kMessageBox = IM_COL32(20, 24, 32, 235);
    constexpr ImU32 kMessageText = palette::kTextDim;
    constexpr ImU32 kMouseLine = palette::wave_area::kMouseLine;
    constexpr ImU32 kGapLine = palette::WithAlpha(palette::kAlertRed, 200);
    constexpr ImU32 kGapLabelBox = IM_COL32(20, 24, 32, 235);
    constexpr ImU32 kGapLabel = palette::kAlertRed;
    constexpr ImU32 kAuditionTint = palette::wave_area::kAuditionTint;
    constexpr ImU32 kAuditionLabel = palette::wave_area::kAuditionLabel;
    constexpr ImU32 kPlayhead = palette::wave_area::kPlayhead;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = uiScale;
    const int64_t N = view.count;
    const int64_t start = view.end - N;
    const int64_t R = view.sampleRate < 2 ? 1 : view.sampleRate;
    const double fpp = FramesPerPixel();
    const float laneH = (rect.max.y - rect.min.y) / 2.0f;
    const float q = laneH / 2.0f;
    const float yMidL = rect.min.y + q;
    const float yMidR = rect.min.y + 1.5f * laneH;
    const float amp = 0.9f * q;
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    const bool selVisible = hasSelection && hi > lo;

    // Panel; everything up to the border is clipped to the area. Its inside is the clear colour
    // already: only the band along its rounded edge is drawn, over the window's background.
    const Rect inside = PanelInterior(rect);
    if (inside.max.x > inside.min.x) {
        Rect around[4];
        const int n = Around(Rect{ImVec2(rect.min.x - 1.0f, rect.min.y - 1.0f), ImVec2(rect.max.x + 1.0f, rect.max.y + 1.0f)},
                             inside, around);
        for (int i = 0; i < n; ++i) {
            dl->PushClipRect(around[i].min, around[i].max, true);
            dl->AddRectFilled(rect.min, rect.max, kPanelBg, 10.0f * s, ImDrawFlags_RoundCornersAll);
            dl->PopClipRect();
        }
    } else {
        dl->AddRectFilled(rect.min, rect.max, kPanelBg, 10.0f * s, ImDrawFlags_RoundCornersAll);
    }
    dl->PushClipRect(rect.min, rect.max, true);

    // Time grid, anchored at the right edge (the present), so the audio moves under it. The
    // positions only decrease with k: once a second line falls left of the area, so does every
    // later line, and the loop can stop there.
    const int64_t nSec = N / R;
    const double stepSeconds = TickStepSeconds(static_cast<double>(N) / static_cast<double>(R), static_cast<double>(R) / fpp, s);
    const double stepFrames = stepSeconds * static_cast<double>(R);
    const auto steps = static_cast<int64_t>(static_cast<double>(nSec) / stepSeconds);
    for (int64_t k = 0; k <= steps + 1; ++k) {
        const float x = rect.max.x - static_cast<float>(static_cast<double>(k) * stepFrames / fpp);
        if (x < rect.min.x) break;
        dl->AddLine(ImVec2(x, rect.min.y), ImVec2(x, rect.max.y), kSecondLine);
        const float xh = rect.max.x - static_cast<float>((static_cast<double>(k) + 0.5) * stepFrames / fpp);
        if (xh >= rect.min.x) dl->AddLine(ImVec2(xh, rect.min.y), ImVec2(xh, rect.max.y), kHalfSecondLine);
    }

    // Centre lines and half-amplitude guides of both lanes, then the lane separator.
    auto hline = [&](float y, ImU32 col) { dl->AddLine(ImVec2(rect.min.x, y), ImVec2(rect.max.x, y), col); };
    hline(yMidL, kCentreLine);
    hline(yMidL + 0.5f * amp, kHalfAmpGuide);
    hline(yMidL - 0.5f * amp, kHalfAmpGuide);
    hline(yMidR, kCentreLine);
    hline(yMidR + 0.5f * amp, kHalfAmpGuide);
    hline(yMidR - 0.5f * amp, kHalfAmpGuide);
    hline(rect.min.y + laneH, kBorder);

    // Columns. They sit on absolute multiples of the step, so a column keeps its frames while
    // the view scrolls and the picture does not shimmer; a complete column's statistics are
    // worked out once (wave_columns.h). One pass over the visible width draws them
    // (column_picture.h). Closer than a frame a point, the samples themselves.
    float peak = 0.0f;
    if (N > 0 && view.source && fpp <= 1.0) {
        const float yMids[2] = {yMidL, yMidR};
        peak = DrawSamples(rect, yMids, amp);
    } else if (N > 0 && view.source) {
        const int64_t step = std::max<int64_t>(static_cast<int64_t>(std::ceil(fpp)), 1);
        const ColumnSpan span = columns.Update(*view.source, N, view.end, step, view.version);
        const LaneGeometry lanes[2] = {{yMidL, q, amp, s}, {yMidR, q, amp, s}};
        for (int64_t i = 0; i < span.count; ++i)
            peak = std::max({peak, span.cols[i].left.vmax, -span.cols[i].left.vmin, span.cols[i].right.vmax,
                             -span.cols[i].right.vmin});
        // Samples only from the view: a column's frames before its start do not select it.
        wavePicture.Draw(
            dl, waveTextures, span, step, rect.min.y, rect.max.y, lanes, [&](int64_t f) { return XOfFrame(f, fpp); },
            [&](int64_t column) {
                const int64_t a = std::max(column * step, start);
                return selVisible && lo <= a && a < hi;
            },
            ColumnPicture::Selection{selVisible, lo, hi});
    }
    const bool hasSignal = peak >= 1e-6f;

    // Lane labels.
    ImFont* small = fonts[1];
    dl->AddText(small, small->FontSize, ImVec2(rect.min.x + 10.0f * s, rect.min.y + 6.0f * s), kLaneLabel, "L");
    dl->AddText(small, small->FontSize, ImVec2(rect.min.x + 10.0f * s, rect.min.y + laneH + 6.0f * s), kLaneLabel,
                "R");

    // Gaps: where nothing was recorded the frames on either side meet, so the break is marked
    // where they meet, with how long nothing came (never drawn as if it were silence).
    for (const RecordingGap& gap : viewGaps) {
        if (gap.frame <= start || gap.frame >= view.end) continue;
        const float x = XOfFrame(gap.frame, fpp);
        for (float y = rect.min.y; y < rect.max.y; y += 6.0f * s)
            dl->AddLine(ImVec2(x, y), ImVec2(x, std::min(y + 3.0f * s, rect.max.y)), kGapLine, 2.0f * s);
        char text[32];
        std::snprintf(text, sizeof text, "gap %.1f s", gap.seconds);
        const ImVec2 ts = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, text);
        const float bx = std::clamp(x - ts.x / 2.0f - 5.0f * s, rect.min.x + 2.0f * s, rect.max.x - ts.x - 12.0f * s);
        const float by = rect.min.y + laneH - ts.y / 2.0f - 3.0f * s;
        dl->AddRectFilled(ImVec2(bx, by), ImVec2(bx + ts.x + 10.0f * s, by + ts.y + 6.0f * s), kGapLabelBox, 4.0f * s);
        dl->AddText(small, small->FontSize, ImVec2(bx + 5.0f * s, by + 3.0f * s), kGapLabel, text);
    }

    // What an audition put into the history: tinted and named, so it is not taken for new sound.
    auditionMarks.CopyInto(start, view.end, marksDrawn);
    for (const MarkedSpan& mark : marksDrawn) {
        const float x0 = std::max(XOfFrame(mark.from, fpp), rect.min.x);
        const float x1 = std::min(XOfFrame(mark.to, fpp), rect.max.x);
        dl->AddRectFilled(ImVec2(x0, rect.min.y), ImVec2(std::max(x1, x0 + 1.0f), rect.max.y), kAuditionTint);
        dl->AddText(small, small->FontSize, ImVec2(x0 + 4.0f * s, rect.max.y - small->FontSize - 4.0f * s),
                    kAuditionLabel, "audition");
    }

    // Selection: fill, edge lines, four handles, then the length badge.
    if (selVisible) {
        const float xLo = XOfFrame(lo);
        const float xHi = XOfFrame(hi);
        dl->AddRectFilled(ImVec2(xLo, rect.min.y), ImVec2(xHi, rect.max.y), kSelectionFill);
        dl->AddLine(ImVec2(xLo, rect.min.y), ImVec2(xLo, rect.max.y), kSelectionEdge, 1.5f * s);
        dl->AddLine(ImVec2(xHi, rect.min.y), ImVec2(xHi, rect.max.y), kSelectionEdge, 1.5f * s);
        for (const float xe : {xLo, xHi}) {
            dl->AddRectFilled(ImVec2(xe - 4.0f * s, rect.min.y), ImVec2(xe + 4.0f * s, rect.min.y + 16.0f * s),
                              kSelectionHandle, 3.0f * s, ImDrawFlags_RoundCornersBottom);
            dl->AddRectFilled(ImVec2(xe - 4.0f * s, rect.max.y - 16.0f * s), ImVec2(xe + 4.0f * s, rect.max.y),
                              kSelectionHandle, 3.0f * s, ImDrawFlags_RoundCornersTop);
        }

        char base[32];
        std::snprintf(base, sizeof base, "%.2f s", static_cast<double>(hi - lo) / static_cast<double>(R));
        char withHint[96];
        const char* text = base;
        if (ImGui::IsMouseHoveringRect(ImVec2(xLo, rect.min.y), ImVec2(xHi, rect.max.y), true) &&
            dragMode == DragMode::None) {
            std::snprintf(withHint, sizeof withHint, "\uF56E  %s  \u00B7  drag out as %s", base,
                          kelp_audio::FileKind(settings.fileOptions.format));
            text = withHint;
        }
        const ImVec2 ts = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, text);
        // Centred on the selection, kept inside the area; in an area narrower than the badge the
        // left limit wins.
        const float xc = (xLo + xHi) / 2.0f - ts.x / 2.0f - 10.0f * s;
        float bx = std::min(xc, rect.max.x - ts.x - 26.0f * s);
        if (xc < rect.min.x + 6.0f * s) bx = rect.min.x + 6.0f * s;
        const float by = rect.min.y + 22.0f * s;
        dl->AddRectFilled(ImVec2(bx, by), ImVec2(bx + ts.x + 20.0f * s, by + ts.y + 10.0f * s), kBadge, 20.0f * s,
                          ImDrawFlags_RoundCornersAll);
        dl->AddText(small, small->FontSize, ImVec2(bx + 10.0f * s, by + 5.0f * s), kBadgeText, text);
    }

    // The playhead, at the frame being heard.
    if (const std::optional<int64_t> heard = PlayheadFrame(); heard && *heard >= start && *heard <= view.end) {
        const float x = XOfFrame(*heard, fpp);
        dl->AddLine(ImVec2(x, rect.min.y), ImVec2(x, rect.max.y), kPlayhead, 2.0f * s);
    }

    // Capture-state message in the middle of the area.
    // In a buffer: a live frame allocates nothing.
    char message[256] = "";
    if (captureStarting) {
        // Nothing yet: every start on a real server takes a few frames, and a device is only
        // missing once its start has failed.
    } else if (!capture->IsRunning()) {
        std::snprintf(message, sizeof message, "%s", NotRecordingCause());
    } else if (!hasSignal && !paused) {
        if (IsApplicationId(settings.deviceId))
            std::snprintf(message, sizeof message, "\uF025   Waiting for sound - play something in %s", captureName.c_str());
        else
            std::snprintf(message, sizeof message, "\uF025   Waiting for sound - play something on this output");
    }
    if (message[0] != '\0') {
        ImFont* font = fonts[0];
        const ImVec2 ts = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, message);
        const ImVec2 c((rect.min.x + rect.max.x) / 2.0f, (rect.min.y + rect.max.y) / 2.0f);
        dl->AddRectFilled(ImVec2(c.x - ts.x / 2.0f - 16.0f * s, c.y - ts.y / 2.0f - 9.0f * s),
                          ImVec2(c.x + ts.x / 2.0f + 16.0f * s, c.y + ts.y / 2.0f + 9.0f * s), kMessageBox, 20.0f * s,
                          ImDrawFlags_RoundCornersAll);
        dl->AddText(font, font->FontSize, ImVec2(c.x - ts.x / 2.0f, c.y - ts.y / 2.0f), kMessageText, message);
    }

    // Mouse line, also during gestures.
    if (ImGui::IsMouseHoveringRect(rect.min, rect.max, true) && N > 0 &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        const float mx = ImGui::GetIO().MousePos.x;
        dl->AddLine(ImVec2(mx, rect.min.y), ImVec2(mx, rect.max.y), kMouseLine);
    }

    // End of the clipped part; the border.
    dl->PopClipRect();
    dl->AddRect(rect.min, rect.max, kBorder, 10.0f * s, ImDrawFlags_RoundCornersAll, 1.0f);

    // Gestures last: this frame's picture shows the selection as the previous frame left it.
    HandleWaveMouse(rect);
}
