// The time axis under the wave area: a tick and a label for every whole second back from the
// present, half-second ticks, and a read-out of the time under the mouse.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "app/app.h"
#include "app/clock_text.h"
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
    ImFont* font = fonts[1];
    const float fs = font->FontSize;

    // Half a point of slack on the left, so the tick of a view that is exactly whole seconds long
    // survives the float rounding of its position.
    auto visible = [&](float x) { return x >= rect.min.x - 0.5f && x <= rect.max.x + 0.5f; };
    // Times count back from the present (headFrame); the view's right edge may lie before it.
    const double behind = static_cast<double>(headFrame - view.end);
    auto xOfSeconds = [&](double t) {
        return rect.max.x - static_cast<float>((t * static_cast<double>(R) - behind) / fpp);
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

    // Every step back from the present to the oldest one the view spans (every second in a view
    // of 1 to 10 s); none is dropped for lack of room. Positions only decrease with k, so the first
    // step left of the strip ends the loop.
    const double stepSeconds = TickStepSeconds(static_cast<double>(N) / static_cast<double>(R), static_cast<double>(R) / fpp, s);
    const double stepFrames = stepSeconds * static_cast<double>(R);
    const int64_t firstStep = behind > 0.0 ? static_cast<int64_t>(std::ceil(behind / stepFrames - 1e-9)) : 0;
    const auto lastStep = static_cast<int64_t>((behind + static_cast<double>(N)) / stepFrames + 1e-9);
    for (int64_t k = firstStep; k <= lastStep; ++k) {
        const double t = static_cast<double>(k) * stepSeconds;
        const float x = xOfSeconds(t);
        if (x < rect.min.x - 0.5f) break;
        if (visible(x)) {
            tick(x, 8.0f);
            if (k == 0) {
                // The present: "now" while live, "0 s" while paused. Red claims a live recording:
                // not while nothing arrives or the capture is down.
                const bool live = !paused && recording == RecordingState::Recording;
                label(x, paused ? "0 s" : "now", live ? kNowLabel : kZeroLabel);
            } else {
                char text[24];
                FormatTickAgo(text, t, stepSeconds);
                label(x, text, kSecondLabel);
            }
        }
        const float xh = xOfSeconds(t + 0.5 * stepSeconds);
        if (visible(xh)) tick(xh, 5.0f);
    }

    // Read-out of the time under the mouse, while it is over the wave area (not the ruler): where
    // it lies before now, as the status bar says it, and when it played by the wall clock.
    if (ImGui::IsMouseHoveringRect(waveRect.min, waveRect.max, true) && N > 0 &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        const float mx = ImGui::GetIO().MousePos.x;
        const long long f = FrameOfX(mx);
        char ago[48];
        FormatAgo(ago, static_cast<double>(headFrame - f) / static_cast<double>(R), ClockDecimals(fpp, static_cast<double>(R)));
        char text[112];
        char played[32];
        if (PlayedAt(f, played))
            std::snprintf(text, sizeof text, "%s  \u00B7  played at %s", ago, played);
        else
            std::snprintf(text, sizeof text, "%s", ago);
        const ImVec2 t = font->CalcTextSizeA(fs, FLT_MAX, 0.0f, text);
        float bx = mx - t.x / 2.0f - 6.0f * s;
        if (bx + t.x + 12.0f * s > rect.max.x) bx = rect.max.x - t.x - 12.0f * s;
        if (mx - t.x / 2.0f - 6.0f * s < rect.min.x) bx = rect.min.x;
        dl->AddRectFilled(ImVec2(bx, rect.min.y + 6.0f * s), ImVec2(bx + t.x + 12.0f * s, rect.min.y + 10.0f * s + t.y),
                          kReadoutBox, 4.0f * s, ImDrawFlags_RoundCornersAll);
        dl->AddText(font, fs, ImVec2(bx + 6.0f * s, rect.min.y + 7.0f * s), kReadoutText, text);
    }
}
