// The few colours every region shares (the style's own colours live in theme.cpp), and the region
// colours a reader of the picture tells things apart by (what the tests look for in the draw lists).
// Each drawing file names its colours by use next to the code that draws them, from here or its own.
#pragma once

#include <imgui.h>

namespace palette {

constexpr ImU32 kAccent = IM_COL32(56, 189, 248, 255);
constexpr ImU32 kTextBright = IM_COL32(230, 233, 239, 255);
constexpr ImU32 kTextDim = IM_COL32(138, 147, 166, 255);
constexpr ImU32 kWindowBg = IM_COL32(13, 16, 21, 255);
constexpr ImU32 kAlertRed = IM_COL32(244, 63, 94, 255);
constexpr ImU32 kAmber = IM_COL32(251, 191, 36, 255);

// The waveform: its panel, envelope and RMS core, amber where selected; clipping, the samples
// themselves, the badge, the mouse line.
namespace wave_area {
constexpr ImU32 kPanelBg = IM_COL32(11, 14, 19, 255);
constexpr ImU32 kEnvelope = IM_COL32(56, 189, 248, 150);
constexpr ImU32 kEnvelopeSelected = IM_COL32(251, 191, 36, 200);
constexpr ImU32 kRmsCore = IM_COL32(186, 230, 253, 230);
constexpr ImU32 kRmsCoreSelected = IM_COL32(253, 230, 138, 245);
constexpr ImU32 kClipMarker = IM_COL32(239, 68, 68, 255);
// Zoomed in to the samples: the line through them and a dot on each.
constexpr ImU32 kSampleLine = IM_COL32(125, 211, 252, 255);
constexpr ImU32 kSampleLineSelected = IM_COL32(252, 211, 77, 255);
constexpr ImU32 kSampleDot = IM_COL32(224, 242, 254, 255);
constexpr ImU32 kSampleDotSelected = IM_COL32(254, 243, 199, 255);
constexpr ImU32 kBadgeText = IM_COL32(26, 19, 5, 255);
constexpr ImU32 kMouseLine = IM_COL32(255, 255, 255, 60);
// What an audition put into the history, and the line at the frame being heard.
constexpr ImU32 kAuditionTint = IM_COL32(167, 139, 250, 34);
constexpr ImU32 kAuditionLabel = IM_COL32(196, 181, 253, 255);
constexpr ImU32 kPlayhead = IM_COL32(74, 222, 128, 255);
}  // namespace wave_area

// The overview strip over the whole history's lanes: darker outside the view's frame, the
// selection and the gaps.
namespace overview {
constexpr ImU32 kOutsideView = IM_COL32(0, 0, 0, 90);
constexpr ImU32 kViewFrame = IM_COL32(230, 233, 239, 170);
constexpr ImU32 kSelection = IM_COL32(251, 191, 36, 90);
constexpr ImU32 kGap = IM_COL32(244, 63, 94, 220);
constexpr ImU32 kAudition = IM_COL32(167, 139, 250, 70);
constexpr ImU32 kPlayhead = wave_area::kPlayhead;
}  // namespace overview

namespace ruler {
constexpr ImU32 kTick = IM_COL32(86, 96, 114, 255);
constexpr ImU32 kSecondLabel = IM_COL32(138, 147, 166, 200);
}  // namespace ruler

// The level meters: green, yellow and red bands and the peak-hold line.
namespace meter {
constexpr ImU32 kBarBg = IM_COL32(10, 12, 16, 255);
constexpr ImU32 kGreen = IM_COL32(34, 197, 94, 255);
constexpr ImU32 kYellow = IM_COL32(234, 179, 8, 255);
constexpr ImU32 kRed = IM_COL32(239, 68, 68, 255);
constexpr ImU32 kPeakClipped = IM_COL32(239, 68, 68, 220);
constexpr ImU32 kPeak = IM_COL32(230, 233, 239, 220);
}  // namespace meter

// A colour at another opacity (0..255): a pulsing dot, a fading toast.
constexpr ImU32 WithAlpha(ImU32 c, int alpha) {
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

// The same colours as the style wants them (0..1 floats).
inline ImVec4 ToVec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

}  // namespace palette
