// The few Dear ImGui calls that Debian's 1.86 (Debian 12) spells or does differently from newer
// releases (1.90 in Debian 13), so the drawing code reads the same either way.
#pragma once

#include <cstdarg>

#include <imgui.h>

namespace ImGui {

#if IMGUI_VERSION_NUM < 18700
// Newer releases index keys by ImGuiKey; 1.86 reads io.KeysDown through the key map, and
// IsKeyPressed(ImGuiKey_Space) silently reads the wrong slot.
inline bool IsKeyPressedNoRepeat(ImGuiKey key) { return IsKeyPressed(GetKeyIndex(key), false); }
inline bool IsKeyPressedRepeat(ImGuiKey key) { return IsKeyPressed(GetKeyIndex(key), true); }
#else
inline bool IsKeyPressedNoRepeat(ImGuiKey key) { return IsKeyPressed(key, false); }
inline bool IsKeyPressedRepeat(ImGuiKey key) { return IsKeyPressed(key, true); }
#endif

// The keypad's Enter, which 1.86 spells KeyPad.
#if IMGUI_VERSION_NUM < 18700
inline constexpr ImGuiKey kKeypadEnter = ImGuiKey_KeyPadEnter;
#else
inline constexpr ImGuiKey kKeypadEnter = ImGuiKey_KeypadEnter;
#endif

// A letter key ('A'..'Z'). 1.86 names only a few letters; its key indices are the backend's own
// codes, which for GLFW are the letters' ASCII codes.
#if IMGUI_VERSION_NUM < 18700
inline bool IsLetterPressedNoRepeat(char upper) { return IsKeyPressed(upper, false); }
#else
inline bool IsLetterPressedNoRepeat(char upper) {
    return IsKeyPressed(static_cast<ImGuiKey>(ImGuiKey_A + (upper - 'A')), false);
}
#endif

#if IMGUI_VERSION_NUM < 18990
inline void SetItemTooltip(const char* fmt, ...) IM_FMTARGS(1);
inline void SetItemTooltip(const char* fmt, ...) {
    if (!IsItemHovered()) return;
    va_list args;
    va_start(args, fmt);
    SetTooltipV(fmt, args);
    va_end(args);
}
#endif

}  // namespace ImGui

#if IMGUI_VERSION_NUM < 19100
constexpr ImGuiCol ImGuiCol_NavCursor = ImGuiCol_NavHighlight;
#endif

namespace imgui_compat {

// The size a font is built at: from 1.90 the library takes the whole pixels of a fractional size
// (its layout does not support fractions); 1.86 keeps the size asked for.
constexpr float BuiltFontSize(float pixels) {
    return IMGUI_VERSION_NUM >= 19000 ? static_cast<float>(static_cast<int>(pixels)) : pixels;
}

}  // namespace imgui_compat
