// The one mapping between absolute frames and screen x, shared by the waveform, the ruler and
// the mouse, and the mouse gestures on the wave area.
#include <algorithm>
#include <cmath>

#include "app/app.h"

double App::FramesPerPixel() const {
    const float w = waveRect.max.x - waveRect.min.x;
    const double width = static_cast<double>(std::max(w, 1.0f));
    return std::max(static_cast<double>(view.count) / width, 1e-6);
}

float App::XOfFrame(long long f) const { return XOfFrame(f, FramesPerPixel()); }

long long App::FrameOfX(float x) const {
    const int64_t n = view.count;
    const double d = static_cast<double>(waveRect.max.x - x);
    // Clamped before rounding: with the window unfocused the mouse sits at -FLT_MAX and the
    // product would overflow llround.
    const double frames = std::clamp(FramesPerPixel() * d, 0.0, static_cast<double>(n));
    return view.end - std::llround(frames);
}

void App::HandleWaveMouse(const Rect& rect) {
    const float s = uiScale;
    ImGui::SetCursorScreenPos(rect.min);
    const ImVec2 size(std::max(rect.max.x - rect.min.x, 1.0f), std::max(rect.max.y - rect.min.y, 1.0f));
    ImGui::InvisibleButton("##wave", size, 0);

    const int64_t N = view.count;
    if (N <= 0) return;
    // A mouse that is not over the window sits at -FLT_MAX: it starts and moves nothing, but a
    // release still ends the gesture.
    const bool mouseValid = ImGui::IsMousePosValid();

    const bool hovered = ImGui::IsItemHovered();
    const float mx = ImGui::GetIO().MousePos.x;
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);

    bool nearStart = false, nearEnd = false, inside = false;
    if (hasSelection && mouseValid) {
        const float tol = 6.0f * s;
        const float xLo = XOfFrame(lo);
        const float xHi = XOfFrame(hi);
        nearStart = std::fabs(mx - xLo) <= tol;
        nearEnd = std::fabs(mx - xHi) <= tol;
        inside = mx > xLo + tol && mx < xHi - tol;
    }

    if (hovered && dragMode == DragMode::None && (nearStart || nearEnd || inside)) {
        ImGui::SetMouseCursor(nearStart || nearEnd ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_Hand);
    }

    if (ImGui::IsItemActivated() && mouseValid) {
        pressPos = ImGui::GetIO().MousePos;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            SelectAll();
            dragMode = DragMode::None;
        } else if (nearStart || nearEnd) {
            selStart = lo;
            selEnd = hi;
            dragMode = nearStart ? DragMode::StartEdge : DragMode::EndEdge;
            lastEdge = dragMode;
        } else if (inside) {
            dragMode = DragMode::DragOutPending;
        } else {
            SetPaused(true);
            const int64_t f = FrameOfX(mx);
            selStart = SnapEdge(f);
            selEnd = selStart;
            hasSelection = true;
            dragMode = DragMode::NewSelection;
            lastEdge = DragMode::EndEdge;
        }
    }

    if (ImGui::IsItemActive() && mouseValid) {
        if (dragMode == DragMode::NewSelection || dragMode == DragMode::EndEdge) {
            selEnd = SnapEdge(FrameOfX(mx));
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else if (dragMode == DragMode::StartEdge) {
            selStart = SnapEdge(FrameOfX(mx));
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else if (dragMode == DragMode::DragOutPending && hasSelection) {
            // Escape may have cleared the selection since the press: then there is nothing to export.
            const ImVec2 m = ImGui::GetIO().MousePos;
            const float dx = m.x - pressPos.x;
            const float dy = m.y - pressPos.y;
            if (dx * dx + dy * dy > 25.0f * s * s) {
                dragMode = DragMode::None;
                ExportSelectionByDrag();
            }
        }
    }

    if (ImGui::IsItemDeactivated()) {
        if (dragMode != DragMode::None && dragMode != DragMode::DragOutPending) {
            if (std::fabs(XOfFrame(selEnd) - XOfFrame(selStart)) < 3.0f * s) hasSelection = false;
            const int64_t a = std::min(selStart, selEnd);
            const int64_t b = std::max(selStart, selEnd);
            // The edge the keys move next is the one dragged, wherever the ends were put in order.
            if (selStart > selEnd) lastEdge = lastEdge == DragMode::EndEdge ? DragMode::StartEdge : DragMode::EndEdge;
            selStart = a;
            selEnd = b;
        }
        dragMode = DragMode::None;
    }
}
