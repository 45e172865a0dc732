// Fonts with merged icons and their fallback chain, the style, and the icon button's font choice.
#include <cstring>
#include <fstream>

#include <imgui.h>

#include "app/imgui_compat.h"
#include "app/palette.h"
#include "tests/support/colour.h"
#include "tests/support/font_bytes.h"
#include "tests/support/app_fixture.h"

namespace {

// Checks the fonts and style that ui.BuildFonts sets up and how IconButton draws with them. Build
// gives the fake platform a list of font paths and rebuilds; the tests then read app.fonts, the
// ImGui style, or the vertices a button leaves in its window's draw list. Fonts and style are
// shared state that a rebuild changes, so values to compare are copied out before the next one.
// Tests that load these two DejaVu paths need the files installed.
const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::filesystem::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class ThemeTest : public AppFixture {
protected:
    // The list goes into the fake platform first because BuildFonts takes no paths of its own.
    void Build(std::vector<std::filesystem::path> files) {
        fake_platform::Get().fontFiles = std::move(files);
        ui.BuildFonts(app);
    }
    // ConfigData points at the font's first source, so this names the text font rather than the
    // icons merged in after it.
    static std::string SourceOf(const ImFont* font) { return font->ConfigData ? font->ConfigData->Name : ""; }
    static bool HasGlyph(const ImFont* font, ImWchar c) {
        // Plain FindGlyph answers a missing character with the fallback glyph, which would make
        // this check pass for anything.
        const ImFontGlyph* g = font->FindGlyphNoFallback(c);
        return g != nullptr;
    }
};

void WriteBytes(const std::filesystem::path& path, const font_bytes::Font& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // font build opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ThemeTest, FallbackChainDownToTheBuiltInFont) {
    std::ofstream(tmp / "not-a-font.ttf") << "plain text, not TrueType";
    // A good start, then a directory pointing past the end: the rasteriser would read outside.
    font_bytes::Font broken = font_bytes::DejaVu();
    font_bytes::SetTableOffset(broken, "cmap", 0xFFFFFF00u);
    WriteBytes(tmp / "broken-directory.ttf", broken);
    WriteBytes(tmp / "broken.ttc", font_bytes::Collection(broken));
    WriteBytes(tmp / "dejavu.ttc", font_bytes::Collection(font_bytes::DejaVu()));
    struct Case {
        std::vector<std::filesystem::path> files;
        const char* regular;  // part of the source name of fonts[0] and fonts[1]
        const char* large;    // of fonts[2]
    };
    const Case cases[] = {
        {{}, "ProggyClean", "ProggyClean"},
        {{"/nonexistent/a.ttf", "/nonexistent/b.ttf"}, "ProggyClean", "ProggyClean"},
        {{kDejaVu}, "DejaVuSans.ttf", "DejaVuSans.ttf"},                      // large falls back to entry 0
        {{kDejaVu, kDejaVuBold}, "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
        // A folder and a file that is not TrueType are skipped, never fatal.
        {{tmp.path(), kDejaVuBold}, "DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf"},
        {{tmp / "not-a-font.ttf", kDejaVu}, "DejaVuSans.ttf", "DejaVuSans.ttf"},
        // Files the rasteriser cannot open fall through to the next entry; a sound collection loads.
        {{tmp / "broken-directory.ttf", kDejaVu}, "DejaVuSans.ttf", "DejaVuSans.ttf"},
        {{tmp / "broken.ttc", kDejaVuBold}, "DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf"},
        {{tmp / "dejavu.ttc", tmp / "broken.ttc"}, "dejavu.ttc", "dejavu.ttc"},
    };
    for (const Case& c : cases) {
        Build(c.files);
        SCOPED_TRACE(c.regular);
        // ImGui's source name holds the pixel size as well as the file name, hence a substring
        // match. "DejaVuSans.ttf" does not occur in "DejaVuSans-Bold.ttf", so the two faces cannot
        // be confused.
        EXPECT_NE(SourceOf(app.fonts[0]).find(c.regular), std::string::npos) << SourceOf(app.fonts[0]);
        EXPECT_NE(SourceOf(app.fonts[1]).find(c.regular), std::string::npos) << SourceOf(app.fonts[1]);
        EXPECT_NE(SourceOf(app.fonts[2]).find(c.large), std::string::npos) << SourceOf(app.fonts[2]);
        EXPECT_FLOAT_EQ(app.fonts[0]->FontSize, 16.0f);
        EXPECT_FLOAT_EQ(app.fonts[1]->FontSize, imgui_compat::BuiltFontSize(13.5f));
        EXPECT_FLOAT_EQ(app.fonts[2]->FontSize, 18.0f);
        EXPECT_EQ(ImGui::GetIO().FontDefault, app.fonts[0]);
        for (ImFont* f : app.fonts) {
            // Both code points lie in Unicode's private use area, and they are checked for every
            // row, the built-in font included.
            EXPECT_TRUE(HasGlyph(f, 0xF00C)) << "icons merged into every font";
            EXPECT_TRUE(HasGlyph(f, 0xF56E));
        }
    }
}

TEST_F(ThemeTest, TextFontsCarryTheDashAndEllipsisTheStatusBarDraws) {
    Build({kDejaVu});
    for (ImFont* f : app.fonts) {
        // En dash and ellipsis lie beyond U+00FF, where ImGui's default glyph ranges stop; the
        // middle dot lies within them.
        EXPECT_TRUE(HasGlyph(f, 0x2013));
        EXPECT_TRUE(HasGlyph(f, 0x2026));
        EXPECT_TRUE(HasGlyph(f, 0x00B7));
    }
}

TEST_F(ThemeTest, ScaleMultipliesSizesAndRepeatedSetupDoesNotCompound) {
    fake_platform::Get().fontFiles = {kDejaVu};
    ui.BuildFonts(app, 1.0f);
    const float unscaledFont = app.fonts[2]->FontSize;
    // A copy, not a reference: GetStyle returns the live style, which the next BuildFonts changes.
    const ImGuiStyle unscaled = ImGui::GetStyle();
    ui.BuildFonts(app, 2.0f);
    EXPECT_FLOAT_EQ(app.uiScale, 2.0f);
    EXPECT_FLOAT_EQ(app.fonts[2]->FontSize, 2.0f * unscaledFont);
    const ImGuiStyle first = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(first.WindowPadding.x, 2.0f * unscaled.WindowPadding.x);
    EXPECT_FLOAT_EQ(first.FrameRounding, 2.0f * unscaled.FrameRounding);
    // If sizes were scaled from the current style, this second call would give 4 times the
    // unscaled padding instead of 2.
    ui.BuildFonts(app, 2.0f);
    EXPECT_EQ(std::memcmp(&first, &ImGui::GetStyle(), sizeof(ImGuiStyle)), 0);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bg), palette::kWindowBg);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_TextSelectedBg].w, 0.35f);
}

// The glyph quad the button drew last: its height tells which font drew it.
float LastGlyphHeight(ImDrawList* dl) {
    // ImGui writes a glyph as four vertices clockwise from the top left, so v[0] is the top and
    // v[2] the bottom. This holds only while the glyph is the last thing in the list.
    const ImDrawVert* v = dl->VtxBuffer.Data + dl->VtxBuffer.Size - 4;
    return v[2].pos.y - v[0].pos.y;
}

TEST_F(ThemeTest, IconButtonUsesTheLargeFontFromFortyPoints) {
    Build({kDejaVu});
    const char* icon = "\xEF\x80\x93";  // cog
    // The code point 0xF013 is what the three UTF-8 bytes of icon encode.
    const float large = app.fonts[2]->FindGlyph(0xF013)->Y1 - app.fonts[2]->FindGlyph(0xF013)->Y0;
    const float regular = app.fonts[0]->FindGlyph(0xF013)->Y1 - app.fonts[0]->FindGlyph(0xF013)->Y0;
    // With equal heights the cases below could not tell which font was used.
    ASSERT_GT(large, regular);
    struct Case { float size; float glyph; };
    for (const Case& c : {Case{40.0f, large}, Case{39.9f, regular}}) {
        float drawn = 0;
        for (int frame = 0; frame < 2; ++frame) {
            ui.Frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(300, 300));
                ImGui::Begin("probe");
                app.IconButton("##b", icon, c.size, false, nullptr, false);
                // Read before End, while "probe" is still the current window and nothing follows
                // the button in its list.
                drawn = LastGlyphHeight(ImGui::GetWindowDrawList());
                ImGui::End();
            });
        }
        EXPECT_FLOAT_EQ(drawn, c.glyph) << "size " << c.size;
    }
}

TEST_F(ThemeTest, IconButtonColoursFollowStyleAndState) {
    // No font files are needed here, as only vertex colours are compared.
    Build({});
    // Returns the colour of the first vertex the button adds, taken from the second frame;
    // whatever the button paints first, at the bottom, decides the result.
    auto fillOf = [&](bool primary, bool toggled, ImVec2 mouse) {
        ui.MouseMove(mouse);
        ImU32 fill = 0;
        for (int i = 0; i < 2; ++i) {  // hover is known from the second frame on
            ui.Frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::SetCursorScreenPos(ImVec2(100, 100));
                ImDrawList* dl = ImGui::GetWindowDrawList();
                // The list may already hold vertices of the window itself, so the button's own
                // start at this index.
                const int first = dl->VtxBuffer.Size;
                app.IconButton("##b", "\xEF\x80\x93", 36, primary, "Settings", toggled);
                fill = dl->VtxBuffer[first + (primary ? 0 : 0)].col;
                ImGui::End();
            });
        }
        return fill;
    };
    // The button covers 100 to 136 on both axes, so (118, 118) is its centre and (500, 500) is
    // well outside.
    const ImVec2 away(500, 500), over(118, 118);
    EXPECT_EQ(fillOf(true, false, away), palette::kAccent);
    EXPECT_EQ(fillOf(true, true, away), palette::kAccent) << "the round style ignores toggled";
    const ImU32 halo = fillOf(true, false, over);
    // An alpha below 128 of 255 is under half opaque, which tells the halo from the solid accent
    // fill seen without hover.
    EXPECT_TRUE(colour::SameHue(halo, palette::kAccent) && colour::Alpha(halo) < 128) << "halo first when hovered";
    // The square style: an opaque neutral fill, lighter under the pointer; toggled, a faint accent.
    const ImU32 idle = fillOf(false, false, away);
    EXPECT_EQ(colour::Alpha(idle), 255);
    EXPECT_FALSE(colour::SameHue(idle, palette::kAccent));
    const ImU32 hovered = fillOf(false, false, over);
    EXPECT_EQ(colour::Alpha(hovered), 255);
    EXPECT_GT(colour::Lightness(hovered), colour::Lightness(idle));
    const ImU32 toggled = fillOf(false, true, away);
    EXPECT_TRUE(colour::SameHue(toggled, palette::kAccent) && colour::Alpha(toggled) < 128);
}

}  // namespace
