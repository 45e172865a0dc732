// The view as a window on the history: zoom around the pointer (or the selection), pan, the whole
// history, and the keys that move a selection's edge. Live, the window ends at the present and a
// zoom changes how much of the newest audio it shows ("viewSeconds"); paused, it goes anywhere in
// the history, from the whole of it down to 16 points a sample.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/imgui_compat.h"

namespace {

// One notch of the wheel zooms by this much; "+" and "-" by a notch's square.
constexpr double kWheelZoom = 1.25;
constexpr float kPointsPerSampleAtMost = 16.0f;
// A dragged edge looks this far for a zero crossing.
constexpr double kSnapSeconds = 0.001;

// The characters typed since the last frame, whatever keyboard made them ("+" is Shift+= on
// some, a key of its own on others): the zoom keys are read from them.
bool Typed(ImWchar c) {
    const ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < io.InputQueueCharacters.Size; ++i)
        if (io.InputQueueCharacters[i] == c) return true;
    return false;
}

}  // namespace

int64_t App::ShortestView() const {
    const float w = std::max(waveRect.max.x - waveRect.min.x, 1.0f);
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(w / kPointsPerSampleAtMost)));
}

void App::SetViewWindow(int64_t end, int64_t count) {
    const int64_t longest = std::max<int64_t>(historyFrames, 1);
    count = std::clamp(count, std::min(ShortestView(), longest), longest);
    if (!paused) {
        // Live: the window ends at the present; its length is the setting.
        const double rate = view.sampleRate > 0 ? static_cast<double>(view.sampleRate) : 48000.0;
        settings.viewSeconds = static_cast<double>(count) / rate;
        view.count = count;
        view.end = headFrame;
        return;
    }
    view.count = count;
    view.end = std::clamp(end, HistoryStart() + count, headFrame);
}

void App::ZoomAround(int64_t frame, double factor) {
    const int64_t count = view.count;
    const auto wanted = static_cast<int64_t>(std::llround(static_cast<double>(count) * factor));
    if (!paused) {
        SetViewWindow(headFrame, wanted);
        return;
    }
    // The frame keeps its place: its share of the window to the right stays the same.
    const double right = count > 0 ? static_cast<double>(view.end - frame) / static_cast<double>(count) : 0.0;
    const int64_t longest = std::max<int64_t>(historyFrames, 1);
    const int64_t next = std::clamp(wanted, std::min(ShortestView(), longest), longest);
    SetViewWindow(frame + static_cast<int64_t>(std::llround(right * static_cast<double>(next))), next);
}

void App::PanBy(double frames) {
    if (!paused) return;
    SetViewWindow(view.end + static_cast<int64_t>(std::llround(frames)), view.count);
}

void App::ShowWholeHistory() { SetViewWindow(headFrame, historyFrames); }

int64_t App::SnapEdge(int64_t frame) {
    if (!settings.snapToZeroCrossings || !view.source || view.sampleRate <= 0) return frame;
    const auto reach = static_cast<int64_t>(std::llround(kSnapSeconds * view.sampleRate));
    if (reach <= 0) return frame;
    // The left lane's frames around the edge; a crossing lies between two frames of unlike sign
    // (or at a frame that is 0), and the edge goes to the frame after it, the nearer one first.
    const int64_t from = frame - reach - 1;
    const int64_t n = 2 * reach + 2;
    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    view.source->ReadFloat(from, n, left.data(), right.data());
    for (int64_t d = 0; d <= reach; ++d) {
        for (const int64_t f : {frame - d, frame + d}) {
            const int64_t i = f - from;
            if (i < 1 || i >= n) continue;
            const float a = left[static_cast<size_t>(i - 1)];
            const float b = left[static_cast<size_t>(i)];
            if (b == 0.0f || (a < 0.0f) != (b < 0.0f)) return f;
        }
    }
    return frame;
}

void App::NudgeEdge(int direction, bool oneFrame) {
    if (!hasSelection || !paused) return;
    const auto step = oneFrame ? int64_t{1} : std::max<int64_t>(1, std::llround(FramesPerPixel()));
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    selStart = lo;
    selEnd = hi;
    int64_t& edge = lastEdge == DragMode::EndEdge ? selEnd : selStart;
    edge = std::clamp(edge + direction * step, HistoryStart(), headFrame);
    if (selStart > selEnd) {
        std::swap(selStart, selEnd);
        lastEdge = lastEdge == DragMode::EndEdge ? DragMode::StartEdge : DragMode::EndEdge;
    }
}

// The wheel, the middle button and the keys, over the wave area (the keys whenever no text
// field or popup has them).
void App::HandleViewInput(const Rect& wave) {
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || view.count <= 0) return;
    const bool over = ImGui::IsMouseHoveringRect(wave.min, wave.max, true) && ImGui::IsMousePosValid();
    const double fpp = FramesPerPixel();

    if (over) {
        const float wheel = io.MouseWheel;
        const float sideways = io.MouseWheelH;
        if (wheel != 0.0f && !io.KeyShift) {
            ZoomAround(FrameOfX(io.MousePos.x), std::pow(kWheelZoom, -static_cast<double>(wheel)));
        } else if (wheel != 0.0f || sideways != 0.0f) {
            // Shift turns the wheel sideways; a notch moves a tenth of the window.
            const float notches = io.KeyShift ? wheel : sideways;
            PanBy(-static_cast<double>(notches) * 0.1 * static_cast<double>(view.count));
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) SetPaused(true);
    }
    if (ImGui::IsMouseDown(ImGuiMouseButton_Middle) && paused && io.MouseDelta.x != 0.0f &&
        (over || ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f)))
        PanBy(-static_cast<double>(io.MouseDelta.x) * fpp);

    if (io.WantTextInput) return;
    if (Typed('+') || Typed('=')) {
        const int64_t centre = hasSelection ? (selStart + selEnd) / 2 : view.end - view.count / 2;
        ZoomAround(centre, 1.0 / (kWheelZoom * kWheelZoom));
    }
    if (Typed('-')) {
        const int64_t centre = hasSelection ? (selStart + selEnd) / 2 : view.end - view.count / 2;
        ZoomAround(centre, kWheelZoom * kWheelZoom);
    }
    if (Typed('0')) ShowWholeHistory();
    if (ImGui::IsKeyPressedRepeat(ImGuiKey_LeftArrow)) NudgeEdge(-1, io.KeyShift);
    if (ImGui::IsKeyPressedRepeat(ImGuiKey_RightArrow)) NudgeEdge(1, io.KeyShift);
}
