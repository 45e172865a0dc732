// One walk over the text, adding up the glyph advances as the font's own measuring does (one line,
// no wrapping), remembering the last cut that leaves room for the ellipsis.
#include "app/text_fit.h"

#include <cfloat>
#include <cstring>

#include <imgui_internal.h>

namespace {

constexpr const char* kEllipsis = "\u2026";

}  // namespace

const char* FitToWidth(const ImFont* font, float size, const char* text, float maxW, char* out, std::size_t outSize) {
    const std::size_t length = std::strlen(text);
    const char* end = text + length;
    if (font->CalcTextSizeA(size, FLT_MAX, 0.0f, text, end).x <= maxW) return text;

    const std::size_t ellipsisBytes = std::strlen(kEllipsis);
    const float scale = size / font->FontSize;
    const float room = maxW - font->CalcTextSizeA(size, FLT_MAX, 0.0f, kEllipsis).x;
    std::size_t cut = 0;  // bytes kept
    float width = 0.0f;
    for (const char* p = text; p < end;) {
        unsigned int c = 0;
        const int bytes = ImTextCharFromUtf8(&c, p, end);
        if (bytes <= 0) break;
        width += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        if (width > room || static_cast<std::size_t>(p + bytes - text) + ellipsisBytes + 1 > outSize) break;
        p += bytes;
        cut = static_cast<std::size_t>(p - text);
    }
    if (room < 0.0f || outSize <= ellipsisBytes) {
        if (outSize > 0) out[0] = '\0';
        return out;
    }
    // A cut just after spaces would show "word …": the ellipsis follows the last word instead.
    while (cut > 0 && text[cut - 1] == ' ') --cut;
    std::memcpy(out, text, cut);
    std::memcpy(out + cut, kEllipsis, ellipsisBytes + 1);
    return out;
}
