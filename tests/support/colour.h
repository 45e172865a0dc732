// Colours read back from a draw list, compared by what a viewer tells apart: the same colour at
// another opacity, lighter or darker, which hue dominates. Tests use these rather than copying a
// drawing file's private shades.
#pragma once

#include <imgui.h>

namespace colour {

inline int Channel(ImU32 c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
inline int Red(ImU32 c) { return Channel(c, IM_COL32_R_SHIFT); }
inline int Green(ImU32 c) { return Channel(c, IM_COL32_G_SHIFT); }
inline int Blue(ImU32 c) { return Channel(c, IM_COL32_B_SHIFT); }
inline int Alpha(ImU32 c) { return Channel(c, IM_COL32_A_SHIFT); }

// `c` with its opacity replaced.
inline ImU32 WithAlpha(ImU32 c, int alpha) {
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}
// The same colour, whatever the opacity.
inline bool SameHue(ImU32 a, ImU32 b) { return WithAlpha(a, 0) == WithAlpha(b, 0); }
// Perceived lightness, 0..255 (Rec. 601 weights).
inline double Lightness(ImU32 c) { return 0.299 * Red(c) + 0.587 * Green(c) + 0.114 * Blue(c); }
// Green well above red and blue: what reads as a success.
inline bool Greenish(ImU32 c) { return Green(c) > Red(c) + 60 && Green(c) > Blue(c) + 60; }

}  // namespace colour
