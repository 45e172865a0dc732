// The top bar (play/pause, title with the live/paused badge and the capture status, the level
// meters, always-on-top and settings) and one horizontal level meter.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/palette.h"
#include "app/text_fit.h"
#include "platform/platform.h"

void App::DrawTopBar(const Rect& rect) {
    constexpr ImU32 kTitle = palette::kTextBright;
    constexpr ImU32 kPausedBadge = palette::kAmber;
    constexpr ImU32 kLive = palette::kAlertRed;
    constexpr ImU32 kStatusText = palette::kTextDim;
    constexpr ImU32 kCaptureError = palette::kAlertRed;
    constexpr ImU32 kNoSound = palette::kAmber;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = uiScale;
    const float H = rect.max.y - rect.min.y;
    const bool compact = H < 64.0f * s;
    const float margin = (compact ? 12.0f : 16.0f) * s;
    const float playSize = (compact ? 36.0f : 44.0f) * s;
    const float buttonSize = (compact ? 30.0f : 36.0f) * s;
    const float meterH = (compact ? 6.0f : 7.0f) * s;
    const float midY = (rect.min.y + rect.max.y) / 2.0f;

    // Play/pause; grey while nothing is recorded (the view still pauses and resumes).
    const bool down = recording == RecordingState::NotRecording;
    const char* playTip = paused ? (down ? "Not recording - resume the view (Space)" : "Resume live view (Space)")
                                 : (down ? "Not recording - pause the view (Space)" : "Pause (Space)");
    ImGui::SetCursorScreenPos(ImVec2(rect.min.x + margin, midY - playSize / 2.0f));
    if (IconButton("##playpause", paused ? "\uF04B" : "\uF04C", playSize, true, playTip, false, down)) {
        SetPaused(!paused);
    }

    // Settings.
    const float settingsX = rect.max.x - margin - buttonSize;
    const float buttonY = midY - buttonSize / 2.0f;
    ImGui::SetCursorScreenPos(ImVec2(settingsX, buttonY));
    if (IconButton("##settings", "\uF013", buttonSize, false, "Settings", false)) openSettingsRequested = true;

    // Always on top, persisted at once.
    const float onTopX = settingsX - 8.0f * s - buttonSize;
    ImGui::SetCursorScreenPos(ImVec2(onTopX, buttonY));
    if (IconButton("##ontop", "\uF08D", buttonSize, false,
                   settings.alwaysOnTop ? "Always on top: on" : "Always on top: off", settings.alwaysOnTop)) {
        settings.alwaysOnTop = !settings.alwaysOnTop;
        platform::SetAlwaysOnTop(settings.alwaysOnTop);
        SaveSettings();
    }

    // Text column, and the meters at its right end when there is room for them.
    const float textX = rect.min.x + margin + playSize + 12.0f * s;
    const float limit = onTopX - 18.0f * s;
    const float room = limit - textX;
    float textEnd = onTopX - 12.0f * s;
    if (room > 300.0f * s) {
        const float mw = std::min(0.3f * room, 220.0f * s);
        const float meterX = limit - mw;
        DrawMeter(dl, ImVec2(meterX, midY - meterH - 3.0f * s), mw, meterH, meterLevel[0], peakHold[0], "L");
        DrawMeter(dl, ImVec2(meterX, midY + 3.0f * s), mw, meterH, meterLevel[1], peakHold[1], "R");
        textEnd = meterX - 16.0f * s;
    }

    // Title and status line are cut at the end of the column, never drawn over meters or buttons.
    dl->PushClipRect(ImVec2(textX, rect.min.y), ImVec2(std::max(textEnd, textX), rect.max.y), true);

    // Every text ends in an ellipsis where the column cuts it (the clip stays as a backstop).
    const float columnW = std::max(textEnd, textX) - textX;
    char fitted[520];
    ImFont* large = fonts[2];
    dl->AddText(large, large->FontSize, ImVec2(textX, midY - large->FontSize - s), kTitle,
                FitToWidth(large, large->FontSize, "Wavepluck", columnW, fitted, sizeof fitted));

    ImFont* small = fonts[1];
    const float fs = small->FontSize;
    const float y2 = midY + 3.0f * s;
    auto text = [&](float x, ImU32 col, const char* t) {
        const char* shown = FitToWidth(small, fs, t, textX + columnW - x, fitted, sizeof fitted);
        dl->AddText(small, fs, ImVec2(x, y2), col, shown);
        return x + small->CalcTextSizeA(fs, FLT_MAX, 0.0f, shown).x;
    };
    if (capture->IsRunning()) {
        float badgeEnd;
        if (paused) {
            badgeEnd = text(textX, kPausedBadge, "PAUSED");
        } else if (recording == RecordingState::NoSoundArriving) {
            // Running by its own word, but nothing arrives: no pulse, which would claim a recording.
            dl->AddCircleFilled(ImVec2(textX + 4.0f * s, y2 + fs / 2.0f + s / 2.0f), 4.0f * s, kNoSound, 16);
            badgeEnd = text(textX + 14.0f * s, kNoSound, "No sound arriving");
        } else {
            const float t = static_cast<float>(ImGui::GetTime());
            const int a = static_cast<int>((std::sin(4.0f * t) * 0.45f + 0.55f) * 255.0f);
            dl->AddCircleFilled(ImVec2(textX + 4.0f * s, y2 + fs / 2.0f + s / 2.0f), 4.0f * s, palette::WithAlpha(kLive, a),
                                16);
            badgeEnd = text(textX + 14.0f * s, kLive, "LIVE");
        }
        // An application that plays nothing is recorded as silence, as meant; the line says so.
        char status[512];
        std::snprintf(status, sizeof status, "   %s  %s%s   \u00B7   %.1f kHz   \u00B7   %d s buffer", "\uF028",
                      captureName.c_str(), sourcePlaying ? "" : " is not playing", static_cast<double>(capture->SampleRate()) / 1000.0,
                      static_cast<int>(settings.bufferSeconds));
        if (badgeEnd < textX + columnW) text(badgeEnd, kStatusText, status);
    } else {
        const std::string& error = captureError;
        char line[512];
        std::snprintf(line, sizeof line, "\uF00D  %s", error.empty() ? "Starting capture..." : error.c_str());
        text(textX, kCaptureError, line);
    }

    dl->PopClipRect();
}

// The width w includes 14 scaled pixels at the left for the label; the bar fills the rest.
// DrawTopBar passes more than 90 scaled pixels, so the bar's width stays positive.
void App::DrawMeter(ImDrawList* dl, ImVec2 pos, float w, float h, float level, float peak, const char* label) {
    constexpr ImU32 kLabel = palette::kTextDim;
    constexpr ImU32 kBarBg = palette::meter::kBarBg;
    constexpr ImU32 kGreen = palette::meter::kGreen;
    constexpr ImU32 kYellow = palette::meter::kYellow;
    constexpr ImU32 kRed = palette::meter::kRed;
    constexpr ImU32 kPeakClipped = palette::meter::kPeakClipped;
    constexpr ImU32 kPeak = palette::meter::kPeak;
    // Where amplitudes 0.5 (-6.02 dBFS) and 0.891 (-1.0 dBFS) fall on the bar.
    constexpr float kYellowFrom = 0.8996567f;
    // Both limits are worked out from the scale in frac, here (60 - 1.0024) / 60, and must be
    // computed again if its -60 dB floor changes.
    constexpr float kRedFrom = 0.9832926f;

    const float s = uiScale;
    ImFont* f = fonts[1];
    const float fs = f->FontSize;
    const float x0 = pos.x + 14.0f * s;
    const float W = w - 14.0f * s;
    // Linear in decibels from -60 dBFS (left end) to 0 dBFS (right end); anything below 1e-10
    // (and a value that is not a number) counts as -200 dB.
    auto frac = [](float v) {
        // An amplitude of 0.1 is -20 dB and lands at 40/60, two thirds of the bar; 0.001 and below
        // land at 0, and values above 1 are held at 1.
        const float db = v >= 1e-10f ? 20.0f * std::log10(v) : -200.0f;
        return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
    };

    // Label, then the bar's background.
    dl->AddText(f, fs, ImVec2(pos.x, pos.y + (h - fs) / 2.0f - s), kLabel, label);
    dl->AddRectFilled(ImVec2(x0, pos.y), ImVec2(pos.x + w, pos.y + h), kBarBg, 3.0f * s, ImDrawFlags_RoundCornersAll);

    // Green, yellow and red zones up to the level.
    const float F = frac(level);
    auto zone = [&](float from, float to, ImU32 col) {
        // Skips a zone the level has not reached, where the end lies at or before the start.
        if (to <= from) return;
        dl->AddRectFilled(ImVec2(x0 + from * W, pos.y), ImVec2(x0 + to * W, pos.y + h), col, 2.0f * s,
                          ImDrawFlags_RoundCornersAll);
    };
    // A level of 0.7 is about -3.1 dB, or 0.948 of the bar: green fills up to 0.8997, yellow from
    // there to 0.948, and red is skipped.
    zone(0.0f, std::min(F, kYellowFrom), kGreen);
    zone(kYellowFrom, std::min(F, kRedFrom), kYellow);
    zone(kRedFrom, std::min(F, 1.0f), kRed);

    // Held peak.
    if (peak > 1e-5f) {
        const float px = x0 + frac(peak) * W;
        // Drawn last to stay visible over the zones. The marker is 2 scaled pixels wide and at
        // full scale reaches half a scaled pixel past the bar.
        dl->AddRectFilled(ImVec2(px - 1.5f * s, pos.y), ImVec2(px + 0.5f * s, pos.y + h),
                          peak >= 0.999f ? kPeakClipped : kPeak);
    }
}
