// Reads text back out of Dear ImGui draw lists, as a user would read it off the screen: every
// glyph quad is matched by its texture coordinates to a glyph of the fonts in the atlas, glyphs
// are taken in draw order, and the spaces between them (which draw nothing) are inferred from the
// gaps between pen positions, so the exact spacing inside a text can be asserted. Glyphs the font
// lacks come back as the fallback glyph ("?"), as they would look on screen. A few plain shapes
// (square rectangles, one-point lines, the extent of one colour) can be read back the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

// One run of glyphs drawn in one font and colour on one line with whole spaces between them.
// Leading and trailing spaces cannot be seen and are not part of `text`.
struct DrawnText {
    std::string text;        // UTF-8
    ImVec2 pos;              // pen position of the first glyph: x where the run starts, y its line top
    float width = 0.0f;      // from pos.x to the pen position after the last glyph
    ImU32 col = 0;
    const ImFont* font = nullptr;
    ImVec4 clipRect;         // clip rectangle of the draw command holding the first glyph
};

struct TextFilter {
    std::optional<ImU32> col;      // only glyphs of this colour
    std::optional<ImVec4> region;  // only glyphs whose quad centre lies in (x0, y0, x1, y1)
    const ImFont* font = nullptr;  // only glyphs of this font (icons merged into it included)
};

std::vector<DrawnText> ReadTexts(const ImDrawList* list, const TextFilter& filter = {});
// Every draw list of the last rendered frame, in render order.
std::vector<DrawnText> ReadTexts(const ImDrawData* data, const TextFilter& filter = {});

// The first run whose text is exactly `text`, or that contains `part`; null when there is none.
const DrawnText* FindText(const std::vector<DrawnText>& texts, std::string_view text);
const DrawnText* FindTextContaining(const std::vector<DrawnText>& texts, std::string_view part);
// All runs' texts, one per line (handy in failure messages).
std::string JoinTexts(const std::vector<DrawnText>& texts);

// Plain shapes, in draw order.
struct DrawnRect {
    ImVec2 min, max;
    ImU32 col = 0;
    ImVec4 clipRect;
};
struct DrawnLine {
    ImVec2 a, b;  // the end points as given to AddLine (which draws them at pixel centres, +0.5)
    ImU32 col = 0;
    ImVec4 clipRect;
};
// Filled rectangles without rounding (AddRectFilled with rounding 0), optionally of one colour.
std::vector<DrawnRect> ReadFilledRects(const ImDrawList* list, std::optional<ImU32> col = std::nullopt);
// Anti-aliased lines one point thick (AddLine with thickness 1), optionally of one colour.
std::vector<DrawnLine> ReadThinLines(const ImDrawList* list, std::optional<ImU32> col = std::nullopt);
// The bounds (x0, y0, x1, y1) of every vertex of exactly `col` inside `region`: for a rounded or
// anti-aliased shape that is its outline pulled half a point inwards. Nothing when there is none.
std::optional<ImVec4> ColourBounds(const ImDrawList* list, ImU32 col, ImVec4 region);
