// Glyph quads back to text. Dear ImGui draws each visible glyph as one quad (six indices
// b, b+1, b+2, b, b+2, b+3 over four vertices) carrying the glyph's own texture rectangle; every
// other shape uses the atlas's white pixel or a different index pattern. Square filled rectangles
// use the same index pattern with the white pixel; one-point anti-aliased lines are a textured
// quad with the pattern b+2, b, b+1, b+3, b+1, b+2.
#include "tests/support/draw_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// Recovers texts, filled rectangles, thin lines and colour extents from the vertex and index
// buffers Dear ImGui has already filled, so tests can check what was drawn. Text reading first
// maps texture rectangles to glyphs, then turns matching quads back into characters and joins
// neighbours that share a font, colour and line. Shape readers walk the same buffers through one
// triangle visitor and tell shapes apart by index pattern and white-pixel UVs. Everything depends
// on the current ImGui context and its font atlas, which must still be the one the lists were
// drawn with.
struct GlyphInfo {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

using UvKey = std::tuple<float, float, float, float>;

// Keys are exact floats, which works because drawing copies a glyph's rectangle into the vertices
// unchanged. The values point into the atlas, so the map must not outlive a font rebuild.
std::map<UvKey, GlyphInfo> GlyphsByUv() {
    std::map<UvKey, GlyphInfo> map;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (const ImFont* font : atlas->Fonts) {
        for (const ImFontGlyph& g : font->Glyphs) {
            // Blank glyphs such as the space draw no quad, so they can't be found again; ReadList
            // infers them from gaps instead.
            if (!g.Visible || g.U0 == g.U1) continue;
            // emplace keeps the first entry when two glyphs share a rectangle, so the earlier font
            // in the atlas wins.
            map.emplace(UvKey{g.U0, g.V0, g.U1, g.V1}, GlyphInfo{font, &g});
        }
    }
    return map;
}

// Example: the ellipsis U+2026 takes the three-byte branch and becomes E2 80 A6; the middle dot
// U+00B7 takes the two-byte one and becomes C2 B7.
void AppendUtf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The advance is at the font's own size; the caller multiplies it by the drawn scale.
float SpaceAdvance(const ImFont* font) {
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    return space ? space->AdvanceX : font->FallbackAdvanceX;
}

// The joining state lives outside the command loop, so a text split over two draw commands still
// comes back whole. Glyphs dropped by the filter leave that state untouched, and the next gap is
// measured from the last accepted glyph.
void ReadList(const ImDrawList* list, const TextFilter& filter, const std::map<UvKey, GlyphInfo>& glyphs,
              std::vector<DrawnText>& out) {
    constexpr float kTolerance = 0.05f;  // points; the pen positions are float sums
    constexpr int kMaxSpaces = 8;        // a wider gap starts a new text
    bool open = false;                   // whether out.back() may still grow
    float endPen = 0.0f;
    float lineY = 0.0f;

    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback) continue;
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
        const unsigned int count = cmd.ElemCount;
        for (unsigned int i = 0; i + 3 <= count;) {
            const unsigned int b = idx[i];
            const bool quad = i + 6 <= count && idx[i + 1] == b + 1 && idx[i + 2] == b + 2 && idx[i + 3] == b &&
                              idx[i + 4] == b + 2 && idx[i + 5] == b + 3;
            if (!quad) {
                // Step one triangle, not two, so that a quad starting right after this triangle is
                // still recognised.
                i += 3;
                continue;
            }
            const ImDrawVert& v0 = vtx[b];
            const ImDrawVert& v2 = vtx[b + 2];
            const auto found = glyphs.find(UvKey{v0.uv.x, v0.uv.y, v2.uv.x, v2.uv.y});
            // Advance before the filters below, since their continue would otherwise revisit the
            // same quad forever.
            i += 6;
            if (found == glyphs.end()) continue;

            const ImFont* font = found->second.font;
            const ImFontGlyph& g = *found->second.glyph;
            const ImU32 col = v0.col;
            if (filter.col && *filter.col != col) continue;
            if (filter.font && filter.font != font) continue;
            if (filter.region) {
                // The glyph's centre decides, edges included, so a text crossing the region's
                // border comes back with just the glyphs centred inside.
                const float cx = (v0.pos.x + v2.pos.x) / 2.0f;
                const float cy = (v0.pos.y + v2.pos.y) / 2.0f;
                const ImVec4& r = *filter.region;
                if (cx < r.x || cx > r.z || cy < r.y || cy > r.w) continue;
            }

            // Undo the glyph's own offsets to get the pen position and line top, which tall and
            // short letters share. With X0 = 1, X1 = 7 and a quad from x = 101 to 113, the scale
            // is 2 and the pen is 99.
            const float scale = g.X1 != g.X0 ? (v2.pos.x - v0.pos.x) / (g.X1 - g.X0) : 1.0f;
            const float pen = v0.pos.x - g.X0 * scale;
            const float top = v0.pos.y - g.Y0 * scale;

            bool joined = false;
            if (open && out.back().font == font && out.back().col == col && std::fabs(top - lineY) < kTolerance) {
                const float gap = pen - endPen;
                const float space = SpaceAdvance(font) * scale;
                const float spaces = std::round(gap / space);
                // The gap must be a whole number of spaces, zero included. With a space of 4
                // points, a gap of 8 adds two spaces; 6 rounds to two but is 2 points off, and 36
                // would need nine, so both start a new text.
                if (gap > -kTolerance && spaces <= kMaxSpaces && std::fabs(gap - spaces * space) < kTolerance) {
                    out.back().text.append(static_cast<size_t>(spaces), ' ');
                    joined = true;
                }
            }
            if (!joined) {
                DrawnText t;
                t.pos = ImVec2(pen, top);
                t.col = col;
                t.font = font;
                t.clipRect = cmd.ClipRect;
                out.push_back(std::move(t));
                open = true;
                lineY = top;
            }
            AppendUtf8(out.back().text, g.Codepoint);
            endPen = pen + g.AdvanceX * scale;
            // Width runs to the last visible glyph's advance; trailing spaces leave no trace and
            // aren't counted.
            out.back().width = endPen - out.back().pos.x;
        }
    }
}

}  // namespace

std::vector<DrawnText> ReadTexts(const ImDrawList* list, const TextFilter& filter) {
    std::vector<DrawnText> out;
    if (list) ReadList(list, filter, GlyphsByUv(), out);
    return out;
}

// The glyph map is built once for all lists. ReadList starts with no open text, so pieces from
// different lists are not joined.
std::vector<DrawnText> ReadTexts(const ImDrawData* data, const TextFilter& filter) {
    std::vector<DrawnText> out;
    if (!data) return out;
    const auto glyphs = GlyphsByUv();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        std::vector<DrawnText> part;
        ReadList(data->CmdLists[i], filter, glyphs, part);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Matches a whole text and returns the first in draw order. The pointer belongs to the caller's
// vector, which must outlive it and stay unmodified.
const DrawnText* FindText(const std::vector<DrawnText>& texts, std::string_view text) {
    for (const DrawnText& t : texts)
        if (t.text == text) return &t;
    return nullptr;
}

const DrawnText* FindTextContaining(const std::vector<DrawnText>& texts, std::string_view part) {
    for (const DrawnText& t : texts)
        if (t.text.find(part) != std::string::npos) return &t;
    return nullptr;
}

std::string JoinTexts(const std::vector<DrawnText>& texts) {
    std::string all;
    for (const DrawnText& t : texts) {
        all += t.text;
        all += '\n';
    }
    return all;
}

namespace {

bool SameUv(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }

// Calls visit(cmd, idx, vtx, i) for every triangle start i of every command.
template <typename Visit>
void ForEachTriangle(const ImDrawList* list, Visit visit) {
    if (!list) return;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback) continue;
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
        // visit returns how many indices it consumed, 3 for a lone triangle or 6 for a quad;
        // returning 0 would loop forever. It must check ElemCount itself before reading past the
        // third index.
        for (unsigned int i = 0; i + 3 <= cmd.ElemCount;) i += visit(cmd, idx, vtx, i);
    }
}

}  // namespace

std::vector<DrawnRect> ReadFilledRects(const ImDrawList* list, std::optional<ImU32> col) {
    std::vector<DrawnRect> out;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    ForEachTriangle(list, [&](const ImDrawCmd& cmd, const ImDrawIdx* idx, const ImDrawVert* vtx, unsigned int i) {
        const unsigned int b = idx[i];
        if (i + 6 > cmd.ElemCount || idx[i + 1] != b + 1 || idx[i + 2] != b + 2 || idx[i + 3] != b ||
            idx[i + 4] != b + 2 || idx[i + 5] != b + 3)
            return 3u;
        const ImDrawVert* v = vtx + b;
        bool rect = v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x && v[2].pos.y == v[3].pos.y &&
                    v[3].pos.x == v[0].pos.x;
        // Glyph quads pass the index and alignment tests, so the white-pixel UV is what excludes
        // them; corners of differing colours exclude gradients.
        for (int k = 0; k < 4; ++k) rect = rect && SameUv(v[k].uv, white) && v[k].col == v[0].col;
        if (rect && (!col || *col == v[0].col)) out.push_back({v[0].pos, v[2].pos, v[0].col, cmd.ClipRect});
        return 6u;
    });
    return out;
}

std::vector<DrawnLine> ReadThinLines(const ImDrawList* list, std::optional<ImU32> col) {
    std::vector<DrawnLine> out;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    ForEachTriangle(list, [&](const ImDrawCmd& cmd, const ImDrawIdx* idx, const ImDrawVert* vtx, unsigned int i) {
        // In this pattern the lowest vertex comes second, hence i + 1.
        const unsigned int b = idx[i + 1];
        if (i + 6 > cmd.ElemCount || idx[i] != b + 2 || idx[i + 2] != b + 1 || idx[i + 3] != b + 3 ||
            idx[i + 4] != b + 1 || idx[i + 5] != b + 2)
            return 3u;
        const ImDrawVert* v = vtx + b;
        bool line = !SameUv(v[0].uv, white);
        for (int k = 1; k < 4; ++k) line = line && v[k].col == v[0].col;
        if (!line || (col && *col != v[0].col)) return 6u;
        // Averaging the two vertices at each end gives the centre line, and 0.5 takes back the
        // half point AddLine adds. A line from (10, 20) to (50, 20) has end centres (10.5, 20.5)
        // and (50.5, 20.5) and reads back as given.
        const ImVec2 a((v[0].pos.x + v[1].pos.x) / 2 - 0.5f, (v[0].pos.y + v[1].pos.y) / 2 - 0.5f);
        const ImVec2 e((v[2].pos.x + v[3].pos.x) / 2 - 0.5f, (v[2].pos.y + v[3].pos.y) / 2 - 0.5f);
        out.push_back({a, e, v[0].col, cmd.ClipRect});
        return 6u;
    });
    return out;
}

// Works on raw vertices of any shape, glyphs included, so no command offsets are needed. Colour
// must match with its alpha, which leaves out transparent anti-aliasing fringes. Vertices outside
// the region are ignored rather than clipped to it; with none inside, the result is empty.
std::optional<ImVec4> ColourBounds(const ImDrawList* list, ImU32 col, ImVec4 region) {
    std::optional<ImVec4> bounds;
    if (!list) return bounds;
    for (const ImDrawVert& v : list->VtxBuffer) {
        if (v.col != col || v.pos.x < region.x || v.pos.x > region.z || v.pos.y < region.y || v.pos.y > region.w)
            continue;
        if (!bounds) {
            bounds = ImVec4(v.pos.x, v.pos.y, v.pos.x, v.pos.y);
        } else {
            bounds->x = std::min(bounds->x, v.pos.x);
            bounds->y = std::min(bounds->y, v.pos.y);
            bounds->z = std::max(bounds->z, v.pos.x);
            bounds->w = std::max(bounds->w, v.pos.y);
        }
    }
    return bounds;
}
