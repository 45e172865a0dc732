// The status bar: on the left what to do next or where the selection lies; on the right a fading
// toast, the progress of a long file being written, the last exported file or the save folder,
// which reveals it in the file browser on click.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/imgui_compat.h"
#include "app/clock_text.h"
#include "app/palette.h"
#include "app/text_fit.h"
#include "app/timings.h"
#include "platform/platform.h"

namespace {

constexpr const char* kEllipsis = "\u2026";
constexpr size_t kEllipsisBytes = 3;

// The file-name part of a path, as std::filesystem::path::filename gives it on POSIX, without
// building a path object every frame.
const char* FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
}

// The right-hand text, composed in a buffer that leaves room for an ellipsis in front of every
// tail (shortening overwrites the characters it drops). Only a text longer than the stack buffer
// costs an allocation.
class RightText {
public:
    RightText(const char* prefix, const char* body) {
        const size_t p = std::strlen(prefix);
        const size_t b = std::strlen(body);
        const size_t need = kEllipsisBytes + p + b + 1;
        char* buf = stack_;
        if (need > sizeof stack_) {
            heap_.resize(need);
            buf = heap_.data();
        }
        std::memcpy(buf + kEllipsisBytes, prefix, p);
        std::memcpy(buf + kEllipsisBytes + p, body, b + 1);
        body_ = buf + kEllipsisBytes;
        text_ = body_;
    }

    // Shortens from the front until the text is at most maxW wide: "…" followed by the text
    // without its first one, two, three … characters (cut only at UTF-8 character starts), the
    // longest that fits; "…" alone when none does. The end of a long path stays visible.
    void FitFromFront(ImFont* font, float maxW) {
        const float fs = font->FontSize;
        if (font->CalcTextSizeA(fs, FLT_MAX, 0.0f, text_).x <= maxW) return;
        char* tail = body_;
        while (*tail != '\0') {
            ++tail;
            while (*tail != '\0' && (static_cast<unsigned char>(*tail) & 0xC0) == 0x80) ++tail;
            if (*tail == '\0') break;
            char* candidate = tail - kEllipsisBytes;  // only dropped bytes (or the spare room) are overwritten
            std::memcpy(candidate, kEllipsis, kEllipsisBytes);
            if (font->CalcTextSizeA(fs, FLT_MAX, 0.0f, candidate).x <= maxW) {
                text_ = candidate;
                return;
            }
        }
        text_ = kEllipsis;
    }

    // It points into itself.
    RightText(const RightText&) = delete;
    RightText& operator=(const RightText&) = delete;

    const char* c_str() const { return text_; }

private:
    char stack_[1024];
    std::string heap_;
    char* body_ = nullptr;        // the composed text, after the spare room
    const char* text_ = nullptr;  // what is shown: body_, a tail of it behind "…", or "…" alone
};

}  // namespace

void App::DrawStatusBar(const Rect& rect) {
    constexpr ImU32 kBarBg = IM_COL32(20, 24, 32, 255);
    constexpr ImU32 kTopLine = IM_COL32(38, 44, 56, 255);
    constexpr ImU32 kHint = palette::kTextDim;
    constexpr ImU32 kSelectionText = palette::kTextBright;
    constexpr ImU32 kPathText = palette::kTextDim;
    constexpr ImU32 kToastDone = IM_COL32(74, 222, 128, 255);
    constexpr ImU32 kProgressTrack = IM_COL32(38, 44, 56, 255);
    constexpr ImU32 kProgressFill = palette::kAccent;
    constexpr ImU32 kProgressText = palette::kTextBright;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = uiScale;
    const int64_t R = view.sampleRate < 2 ? 1 : view.sampleRate;
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    ImFont* font = fonts[1];
    const float fs = font->FontSize;

    // Background and the line along the top edge.
    dl->AddRectFilled(rect.min, rect.max, kBarBg);
    dl->AddLine(rect.min, ImVec2(rect.max.x, rect.min.y), kTopLine);
    const float textY = (rect.min.y + rect.max.y - fs) / 2.0f;

    // Left text: a hint, or where the selection lies in the held history and how long it is.
    char left[256];
    ImU32 leftCol = kHint;
    if ((!hasSelection || selStart == selEnd) && !paused && recording == RecordingState::NotRecording) {
        // Live but down: nothing new is there to grab, and the user is told why.
        std::snprintf(left, sizeof left, "\uF05A  Not recording: %s   \u00B7   Space pauses", NotRecordingCause());
    } else if (!hasSelection || selStart == selEnd) {
        std::snprintf(left, sizeof left, "\uF05A  %s",
                      paused ? "Paused. Drag across the waveform to select   \u00B7   Double-click selects all   "
                               "\u00B7   Space resumes"
                             : "Click and drag on the waveform to grab audio   \u00B7   Space pauses");
    } else {
        // Where the ends lie, said as the ruler's read-out says it: the time before now.
        const int decimals = ClockDecimals(FramesPerPixel(), static_cast<double>(R));
        auto ago = [&](int64_t f) { return static_cast<double>(headFrame - f) / static_cast<double>(R); };
        char from[48], to[48], length[32];
        FormatAgo(from, ago(lo), decimals);
        FormatAgo(to, ago(hi), decimals);
        std::snprintf(length, sizeof length, "%.2f s", static_cast<double>(hi - lo) / static_cast<double>(R));
        std::snprintf(left, sizeof left,
                      "\uF337  %s  \u2013  %s   (%s)    Drag the highlighted region into a DAW, folder or desktop",
                      from, to, length);
        leftCol = kSelectionText;
    }

    // Right text: a toast while it is young, else a long file's progress, else the last exported
    // file, else the save folder.
    if (toastUnseen) {
        toastTime = ImGui::GetTime();
        toastUnseen = false;
    }
    const double elapsed = ImGui::GetTime() - toastTime;
    const bool toastShown = elapsed < timings::kToastSeconds && !toastText.empty();
    const char* rightPrefix = "\uF07B  ";
    const char* rightBody = settings.saveFolder.c_str();
    ImU32 rightCol = kPathText;
    // The progress: "Writing <name>", a bar and the percentage after it.
    const bool progressShown = !toastShown && LongExportRunning();
    const float barW = progressShown ? 96.0f * s : 0.0f;
    const float barH = 6.0f * s;
    const float gap = 8.0f * s;
    const double share = progressShown ? exportJob.Progress() : 0.0;
    char percent[8] = "";
    if (progressShown) {
        rightPrefix = "\uF019  Writing ";
        rightBody = FileNamePart(longExport.file.native());
        rightCol = kProgressText;
        std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::floor(share * 100.0)));
    }
    const float percentW = progressShown ? font->CalcTextSizeA(fs, FLT_MAX, 0.0f, percent).x : 0.0f;
    const float afterText = progressShown ? gap + barW + gap + percentW : 0.0f;
    if (toastShown) {
        rightPrefix = "";
        rightBody = toastText.c_str();
        // Opaque, then fading linearly to nothing over the last second.
        const int alpha = static_cast<int>(std::min(1.0, timings::kToastSeconds - elapsed) * 255.0);
        rightCol = palette::WithAlpha(toastIsError ? palette::kAlertRed : kToastDone, alpha);
    } else if (!lastExportPath.empty()) {
        rightPrefix = "\uF07C  ";
        rightBody = FileNamePart(lastExportPath.native());
    }
    RightText right(rightPrefix, rightBody);

    // The right part takes at most 45% of the bar, its text shortened from the front.
    right.FitFromFront(font, std::max(0.0f, 0.45f * (rect.max.x - rect.min.x) - afterText));
    const float textW = font->CalcTextSizeA(fs, FLT_MAX, 0.0f, right.c_str()).x;
    const float rw = textW + afterText;
    const float rightX = rect.max.x - 16.0f * s - rw;

    // Paused (or while it plays), the audition's play/stop button comes first, beside the
    // selection's times.
    float leftX = rect.min.x + 16.0f * s;
    if (paused || auditionOn) {
        const float size = std::min(22.0f * s, rect.max.y - rect.min.y - 6.0f * s);
        ImGui::SetCursorScreenPos(ImVec2(leftX, std::floor((rect.min.y + rect.max.y - size) / 2.0f)));
        const char* tip = auditionOn ? "Stop (Enter)"
                          : hasSelection && selStart != selEnd ? "Play the selection (Enter, L loops)"
                                                               : "Play from the pointer (Enter, L loops)";
        if (IconButton("##audition", auditionOn ? "\uF04D" : "\uF04B", size, false, tip, auditionOn)) {
            if (auditionOn)
                StopAudition();
            else
                StartAudition();
        }
        leftX += size + 8.0f * s;
    }

    // Left text, ending 20 points before the right one: cut behind an ellipsis (and clipped there
    // as a backstop).
    char fitted[sizeof left + 4];
    dl->PushClipRect(ImVec2(leftX, rect.min.y), ImVec2(rightX - 20.0f * s, rect.max.y), true);
    dl->AddText(font, fs, ImVec2(leftX, textY), leftCol,
                FitToWidth(font, fs, left, rightX - 20.0f * s - leftX, fitted, sizeof fitted));
    dl->PopClipRect();

    // Right text.
    dl->AddText(font, fs, ImVec2(rightX, textY), rightCol, right.c_str());

    // The progress bar, filled to the share written, and its percentage.
    if (progressShown) {
        const float barX = rightX + textW + gap;
        const float barY = std::floor((rect.min.y + rect.max.y - barH) / 2.0f);
        const float filled = std::floor(barW * static_cast<float>(share));
        dl->AddRectFilled(ImVec2(barX, barY), ImVec2(barX + barW, barY + barH), kProgressTrack);
        if (filled > 0.0f) dl->AddRectFilled(ImVec2(barX, barY), ImVec2(barX + filled, barY + barH), kProgressFill);
        dl->AddText(font, fs, ImVec2(barX + barW + gap, textY), kProgressText, percent);
    }

    // The right text is a button revealing the last file, or the save folder, whatever it shows.
    ImGui::SetCursorScreenPos(ImVec2(rightX, rect.min.y));
    if (ImGui::InvisibleButton("##reveal", ImVec2(std::max(rw, 1.0f), rect.max.y - rect.min.y), 0)) {
        platform::RevealInFileBrowser(!lastExportPath.empty() ? lastExportPath : settings.saveFolder);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetItemTooltip("Show in file browser");
    }
}
