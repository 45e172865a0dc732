// The time axis under the wave area: a tick and a label for every whole second back from the
// present, half-second ticks, and a read-out of the time under the mouse.
#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "app/app.h"
#include "app/palette.h"
#include "app/time_ticks.h"

void App::DrawRuler(const Rect& rect) {
    constexpr ImU32 kTick = palette::ruler::kTick;
    constexpr ImU32 kNowLabel = palette::kAlertRed;
    constexpr ImU32 kZeroLabel = palette::kTextDim;
    constexpr ImU32 kSecondLabel = palette::ruler::kSecondLabel;
    constexpr ImU32 kReadoutBox = IM_COL32(27, 32, 42, 255);
    constexpr ImU32 kReadoutText = palette::kTextBright;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = uiScale;
    const int64_t N = view.count;
    const int64_t R = view.sampleRate < 2 ? 1 : view.sampleRate;
    const double fpp = FramesPerPixel();
    const int64_t nSec = N / R;
    ImFont* font = fonts[1];
    const float fs = font->FontSize;

    // Half a point of slack on the left, so the tick of a view that is exactly whole seconds long
    // survives the float rounding of its position.
    auto visible = [&](float x) { return x >= rect.min.x - 0.5f; };
    auto xOfSeconds = [&](double k) {
        return rect.max.x - static_cast<float>(k * static_cast<double>(R) / fpp);
    };
    auto tick = [&](float x, float length) {
        dl->AddLine(ImVec2(x, rect.min.y + 2.0f * s), ImVec2(x, rect.min.y + length * s), kTick);
    };
    // Centred under the tick, kept inside the strip; the left limit wins.
    auto label = [&](float x, const char* text, ImU32 col) {
        const float tw = font->CalcTextSizeA(fs, FLT_MAX, 0.0f, text).x;
        float lx = x - tw / 2.0f;
        if (lx + tw > rect.max.x) lx = rect.max.x - tw;
        if (x - tw / 2.0f < rect.min.x) lx = rect.min.x;
        dl->AddText(font, fs, ImVec2(lx, rect.min.y + 8.0f * s), col, text);
    };

    // The present: "now" while live, "0 s" while paused.
    const float x0 = rect.max.x;
    if (visible(x0)) {
        tick(x0, 8.0f);
        if (paused) {
            label(x0, "0 s", kZeroLabel);
        } else {
            // Red claims a live recording: not while nothing arrives or the capture is down.
            label(x0, "now", recording == RecordingState::Recording ? kNowLabel : kZeroLabel);
        }
        const float xh = xOfSeconds(0.5);
        if (visible(xh)) tick(xh, 5.0f);
    }

    // Every step back to the oldest one the view spans (every second in a view of 10 s or less);
    // none is dropped for lack of room. Positions only decrease with k, so the first step left of
    // the strip ends the loop.
    const double stepSeconds = TickStepSeconds(static_cast<double>(N) / static_cast<double>(R), static_cast<double>(R) / fpp, s);
    const auto steps = static_cast<int64_t>(static_cast<double>(nSec) / stepSeconds);
    for (int64_t k = 1; k <= steps; ++k) {
        const double t = static_cast<double>(k) * stepSeconds;
        const float x = xOfSeconds(t);
        if (!visible(x)) break;
        tick(x, 8.0f);
        char text[24];
        FormatSecondsAgo(text, t);
        label(x, text, kSecondLabel);
        const float xh = xOfSeconds(t + 0.5 * stepSeconds);
        if (visible(xh)) tick(xh, 5.0f);
    }

    // Read-out of the time under the mouse, while it is over the wave area (not the ruler).
    if (ImGui::IsMouseHoveringRect(waveRect.min, waveRect.max, true) && N > 0 &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        const float mx = ImGui::GetIO().MousePos.x;
        const long long f = FrameOfX(mx);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(f - headFrame) / static_cast<double>(R));
        const ImVec2 t = font->CalcTextSizeA(fs, FLT_MAX, 0.0f, text);
        float bx = mx - t.x / 2.0f - 6.0f * s;
        if (bx + t.x + 12.0f * s > rect.max.x) bx = rect.max.x - t.x - 12.0f * s;
        if (mx - t.x / 2.0f - 6.0f * s < rect.min.x) bx = rect.min.x;
        dl->AddRectFilled(ImVec2(bx, rect.min.y + 6.0f * s), ImVec2(bx + t.x + 12.0f * s, rect.min.y + 10.0f * s + t.y),
                          kReadoutBox, 4.0f * s, ImDrawFlags_RoundCornersAll);
        dl->AddText(font, fs, ImVec2(bx + 6.0f * s, rect.min.y + 7.0f * s), kReadoutText, text);
    }
}
