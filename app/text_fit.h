// Texts that must stay inside a width (the top bar's column, the status bar's left side): cut at
// the end behind an ellipsis, so a shortened text says that it is shortened instead of ending in
// half a glyph at a clip edge.
#pragma once

#include <cstddef>

#include <imgui.h>

// `text` when it is at most `maxW` wide in `font` at `size`; else the longest start of it (cut at
// a UTF-8 character start) followed by "…" that fits, written into `out` (at most `outSize` bytes,
// terminated); "" when not even the ellipsis fits. Allocates nothing.
const char* FitToWidth(const ImFont* font, float size, const char* text, float maxW, char* out, std::size_t outSize);
