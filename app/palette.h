// The few colours every region shares (the style's own colours live in theme.cpp); each drawing
// file names its other colours by use next to the code that draws them.
#pragma once

#include <imgui.h>

namespace palette {

constexpr ImU32 kAccent = IM_COL32(56, 189, 248, 255);
constexpr ImU32 kTextBright = IM_COL32(230, 233, 239, 255);
constexpr ImU32 kTextDim = IM_COL32(138, 147, 166, 255);
constexpr ImU32 kWindowBg = IM_COL32(13, 16, 21, 255);
constexpr ImU32 kAlertRed = IM_COL32(244, 63, 94, 255);
constexpr ImU32 kAmber = IM_COL32(251, 191, 36, 255);

// The same colours as the style wants them (0..1 floats).
inline ImVec4 ToVec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace palette
