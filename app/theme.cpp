// Fonts with merged icons, the dark style, and the round and square icon buttons.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/fa_solid_900.h"
#include "app/font_check.h"
#include "app/imgui_compat.h"
#include "app/palette.h"
#include "platform/platform.h"

namespace {

// Each range is an inclusive pair of first and last code point, and a zero ends the list. The
// atlas keeps the pointer until it is built, so the arrays need static storage.
constexpr ImWchar kIconRanges[] = {0xF000, 0xF950, 0};
// Latin-1 plus the en dash and the ellipsis that the status bar draws; without them they would
// render as "?".
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2013, 0x2013, 0x2026, 0x2026, 0};

// Takes channels as 0 to 255 but alpha as 0 to 1, without clamping: Rgb(56, 189, 248, 0.6f) gives
// about (0.22, 0.74, 0.97, 0.6).
ImVec4 Rgb(int r, int g, int b, float a = 1.0f) {
    return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                  static_cast<float>(b) / 255.0f, a);
}

// Reads a font file into memory the atlas may own. Adding a file by path would abort on an
// unreadable file or a folder, and a file the rasteriser cannot open would break the whole atlas
// build later; such files yield nothing here so the next candidate is tried.
std::vector<unsigned char> ReadFontFile(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error code, a missing or inaccessible path gives false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was before
    // it is closed; a half-read font is dropped.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || !RasteriserCanOpen(bytes.data(), bytes.size())) return {};
    return bytes;
}

ImFont* AddFontFile(const std::filesystem::path& path, float sizePixels, const ImFontConfig& cfg) {
    std::vector<unsigned char> bytes = ReadFontFile(path);
    if (bytes.empty()) return nullptr;
    // The vector's buffer dies on return, so the atlas gets its own copy from ImGui's allocator.
    void* data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    ImFontConfig owned = cfg;  // the atlas frees the data with IM_FREE
    owned.FontDataOwnedByAtlas = true;
    std::snprintf(owned.Name, sizeof owned.Name, "%s", path.filename().c_str());
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), sizePixels,
                                                      &owned, kTextRanges);
}

// An error counts as absent. A folder still passes here and is turned away by ReadFontFile.
bool Exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

// Call this between frames: clearing the atlas invalidates every earlier ImFont pointer, and ImGui
// refuses changes to it while a frame is open. It can run again for a new scale, since fonts and
// style are both rebuilt from unscaled numbers.
void App::SetupFontsAndStyle(float scale, float density) {
    uiScale = scale;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    const std::vector<std::filesystem::path> files = platform::UIFontFiles();

    // 1.86 has no rasteriser density: glyphs are rasterised at size x density and drawn scaled
    // back. On X11 the density is always 1, so this is the identity there.
    const float d = density > 0.0f ? density : 1.0f;
    io.FontGlobalScale = 1.0f / d;

    // Tries the files from index k on, then the first file, then ImGui's built-in font, so the
    // icons below have a font to merge into. At scale 1.5 and density 2, px = 16 is rasterised at
    // 48.
    auto load = [&](size_t k, float px) -> ImFont* {
        ImFontConfig text;
        text.OversampleH = 2;
        const float size = px * scale * d;
        ImFont* font = nullptr;
        for (size_t i = k; i < files.size() && !font; ++i) {
            if (Exists(files[i])) font = AddFontFile(files[i], size, text);
        }
        // For k = 0 the loop has already tried the first file.
        if (!font && k != 0 && !files.empty() && Exists(files[0])) font = AddFontFile(files[0], size, text);
        if (!font) {
            ImFontConfig builtin;
            // Without a size the built-in font would come out at its own default instead of the
            // requested one.
            builtin.SizePixels = size;
            font = io.Fonts->AddFontDefault(&builtin);
        }

        ImFontConfig icons;
        // Merging adds the glyphs to the font added last, so no other font may be added between
        // the text font and this call.
        icons.MergeMode = true;
        icons.PixelSnapH = true;
        // The icon data is a static array used by all three loads; the atlas must not free it.
        icons.FontDataOwnedByAtlas = false;
        // Icons are rasterised at 0.85 of the text size but advance by at least the full size:
        // 13.6 pixels in a 16-pixel cell at scale 1.
        icons.GlyphMinAdvanceX = size;
        icons.GlyphOffset = ImVec2(0.0f, 0.5f * scale * d);
        io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(fa_solid_900),
                                       static_cast<int>(sizeof fa_solid_900), px * 0.85f * scale * d,
                                       &icons, kIconRanges);
        return font;
    };
    fonts[0] = load(0, 16.0f);
    fonts[1] = load(0, 13.5f);
    // The large font prefers the second file and falls back to the first.
    fonts[2] = load(1, 18.0f);
    io.FontDefault = fonts[0];

    // Starting from a fresh style keeps repeated calls from compounding: scaling the current one
    // by 1.5 twice would give 2.25. Its constructor also fills in the dark defaults for colours
    // not set below.
    ImGuiStyle style;
    style.WindowPadding = ImVec2(18, 16);
    style.WindowRounding = 10;
    style.WindowBorderSize = 1;
    style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
    style.ChildRounding = 8;
    style.PopupRounding = 8;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(10, 6);
    style.FrameRounding = 6;
    style.FrameBorderSize = 0;
    style.ItemSpacing = ImVec2(10, 8);
    style.ItemInnerSpacing = ImVec2(8, 6);
    style.ScrollbarRounding = 6;
    style.GrabMinSize = 12;
    style.GrabRounding = 6;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = Rgb(230, 233, 239);
    c[ImGuiCol_TextDisabled] = Rgb(138, 147, 166);
    c[ImGuiCol_WindowBg] = Rgb(13, 16, 21);
    c[ImGuiCol_ChildBg] = Rgb(20, 24, 32);
    c[ImGuiCol_PopupBg] = Rgb(20, 24, 32);
    c[ImGuiCol_Border] = Rgb(38, 44, 56);
    c[ImGuiCol_FrameBg] = Rgb(27, 32, 42);
    c[ImGuiCol_FrameBgHovered] = Rgb(35, 42, 54);
    c[ImGuiCol_FrameBgActive] = Rgb(42, 51, 66);
    c[ImGuiCol_TitleBg] = Rgb(20, 24, 32);
    c[ImGuiCol_TitleBgActive] = Rgb(20, 24, 32);
    c[ImGuiCol_CheckMark] = Rgb(56, 189, 248);
    c[ImGuiCol_SliderGrab] = Rgb(56, 189, 248);
    c[ImGuiCol_SliderGrabActive] = Rgb(186, 230, 253);
    c[ImGuiCol_Button] = Rgb(27, 32, 42);
    c[ImGuiCol_ButtonHovered] = Rgb(37, 44, 58);
    c[ImGuiCol_ButtonActive] = Rgb(46, 56, 74);
    c[ImGuiCol_Header] = Rgb(31, 39, 51);
    c[ImGuiCol_HeaderHovered] = Rgb(38, 48, 65);
    c[ImGuiCol_HeaderActive] = Rgb(44, 56, 80);
    c[ImGuiCol_Separator] = Rgb(38, 44, 56);
    c[ImGuiCol_TextSelectedBg] = Rgb(56, 189, 248, 0.35f);
    c[ImGuiCol_NavCursor] = Rgb(56, 189, 248, 0.6f);
    c[ImGuiCol_ModalWindowDimBg] = Rgb(0, 0, 0, 0.55f);
    // Must follow the sizes above. Border widths are not scaled, so they stay at 1.
    style.ScaleAllSizes(scale);
    ImGui::GetStyle() = style;
}

// Draws at the cursor, which the caller sets first, and returns true in the frame of the click.
// `muted` counts only together with `primary`, and `toggled` only without it.
bool App::IconButton(const char* id, const char* icon, float size, bool primary, const char* tooltip,
                     bool toggled, bool muted) {
    constexpr ImU32 kAccent = palette::kAccent;
    constexpr ImU32 kAccentHovered = IM_COL32(125, 211, 252, 255);
    constexpr ImU32 kAccentHeld = IM_COL32(14, 165, 233, 255);
    constexpr ImU32 kHalo = palette::WithAlpha(palette::kAccent, 40);
    constexpr ImU32 kPrimaryGlyph = IM_COL32(6, 18, 28, 255);
    constexpr ImU32 kToggledOutline = palette::WithAlpha(palette::kAccent, 150);
    constexpr ImU32 kToggledGlyph = IM_COL32(186, 230, 253, 255);
    constexpr ImU32 kGlyphHovered = palette::kTextBright;
    constexpr ImU32 kGlyph = palette::kTextDim;
    constexpr ImU32 kMutedFill = IM_COL32(46, 56, 74, 255);
    constexpr ImU32 kMutedFillHovered = IM_COL32(58, 70, 92, 255);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Read before the button is submitted, because that moves the cursor on.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size), 0);
    const bool hovered = ImGui::IsItemHovered(0);
    const bool held = ImGui::IsItemActive();
    const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
    const float s = uiScale;

    ImU32 glyph;
    if (primary && muted) {
        dl->AddCircleFilled(centre, size / 2, hovered || held ? kMutedFillHovered : kMutedFill, 48);
        glyph = hovered ? kGlyphHovered : kGlyph;
    } else if (primary) {
        // Held is tested first, since a pressed button is usually hovered too.
        const ImU32 fill = held ? kAccentHeld : hovered ? kAccentHovered : kAccent;
        // Painted before the disc so that only a ring shows. It reaches 4 scaled units past the
        // button's square, so neighbours need that much room.
        if (hovered) dl->AddCircleFilled(centre, size / 2 + 4 * s, kHalo, 48);
        dl->AddCircleFilled(centre, size / 2, fill, 48);
        glyph = kPrimaryGlyph;
    } else {
        ImU32 fill;
        if (toggled) {
            fill = palette::WithAlpha(palette::kAccent, held ? 90 : hovered ? 70 : 48);
        } else {
            fill = held ? IM_COL32(46, 56, 74, 255) : hovered ? IM_COL32(37, 44, 58, 255) : IM_COL32(27, 32, 42, 255);
        }
        const ImVec2 end(pos.x + size, pos.y + size);
        dl->AddRectFilled(pos, end, fill, 8 * s, ImDrawFlags_RoundCornersAll);
        if (toggled) dl->AddRect(pos, end, kToggledOutline, 8 * s, ImDrawFlags_RoundCornersAll, 1.0f);
        glyph = toggled ? kToggledGlyph : hovered ? kGlyphHovered : kGlyph;
    }

    // A 44-unit button gets the large font; 36 and 30 units get the normal one.
    ImFont* font = size >= 40 * s ? fonts[2] : fonts[0];
    const ImVec2 ts = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, icon);
    dl->AddText(font, font->FontSize, ImVec2(centre.x - ts.x / 2, centre.y - ts.y / 2), glyph, icon);

    // Passed through "%s" so that a percent sign in the tooltip is not read as a format.
    if (tooltip && hovered) ImGui::SetItemTooltip("%s", tooltip);
    return clicked;
}
