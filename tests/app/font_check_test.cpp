// The font check before the atlas: what the rasteriser reads must lie inside the file. Fonts are
// made from DejaVu Sans by damaging one field at a time, and wrapped into a collection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/font_check.h"
#include "tests/support/font_bytes.h"

namespace {

using font_bytes::Font;

// One row of the table below: the font is built by a call to `make` only when its row runs, and
// `what` is printed if the verdict differs from `opens`.
struct CheckCase {
    const char* what;
    std::function<Font()> make;
    bool opens;
};

TEST(FontCheck, RefusesWhatTheRasteriserWouldReadOutsideTheFile) {
    const Font dejavu = font_bytes::DejaVu();
    // Stops the test early if the font is missing or tiny; the cuts at 12 and 400 bytes below rely
    // on the file being longer.
    ASSERT_GT(dejavu.size(), 100000u);
    // The returned closure copies both the font and `harm`. `harm` refers to a temporary that is
    // gone once the table is built, so capturing it by reference would dangle when the loop calls
    // it.
    auto damaged = [&](const std::function<void(Font&)>& harm) {
        return [=] {
            Font f = dejavu;
            harm(f);
            return f;
        };
    };
    // Each refused row breaks one thing. The offset 0xFFFFFF00 lies 256 below 2^32, so adding a
    // table length of 256 or more in 32 bits wraps to a small number that would seem to fit.
    const CheckCase cases[] = {
        {"a TrueType font", [&] { return dejavu; }, true},
        {"a collection holding it", [&] { return font_bytes::Collection(dejavu); }, true},
        {"a table that lies past the end", damaged([](Font& f) { font_bytes::SetTableOffset(f, "cmap", 0xFFFFFF00u); }),
         false},
        {"a table that runs past the end",
         damaged([](Font& f) { font_bytes::SetTableLength(f, "glyf", static_cast<uint32_t>(f.size())); }), false},
        {"a directory longer than the file", damaged([](Font& f) { font_bytes::Put16(f, 4, 0xFFFF); }), false},
        {"no character map", damaged([](Font& f) { font_bytes::RenameTable(f, "cmap", "cmaq"); }), false},
        {"no glyph locations", damaged([](Font& f) { font_bytes::RenameTable(f, "loca", "locb"); }), false},
        {"a head table too short for its fields", damaged([](Font& f) { font_bytes::SetTableLength(f, "head", 40); }),
         false},
        {"fewer glyph locations than glyphs", damaged([](Font& f) { font_bytes::SetTableLength(f, "loca", 8); }),
         false},
        {"only a Macintosh character map", damaged([](Font& f) { font_bytes::OnlyMacintoshMaps(f); }), false},
        {"a collection whose first font lies past the end",
         [&] {
             Font c = font_bytes::Collection(dejavu);
             // Byte 12 follows the tag, version and font count, four bytes each, and holds the
             // first font's offset. The file's size is the smallest offset with nothing behind it.
             font_bytes::Put32(c, 12, static_cast<uint32_t>(c.size()));
             return c;
         },
         false},
        {"a collection whose first font has a broken directory",
         [&] {
             Font broken = dejavu;
             // Damaged before wrapping, so the collection's own header stays intact and only the
             // font inside is at fault.
             font_bytes::SetTableOffset(broken, "hmtx", 0xFFFFFF00u);
             return font_bytes::Collection(broken);
         },
         false},
        {"just the header of a font", [&] { return Font(dejavu.begin(), dejavu.begin() + 12); }, false},
        {"the header and directory without the tables", [&] { return Font(dejavu.begin(), dejavu.begin() + 400); },
         false},
        {"text", [] { return Font{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '.', '.', '.', '.'}; }, false},
        {"nothing", [] { return Font{}; }, false},
    };
    for (const CheckCase& c : cases) {
        // Kept in a local so the pointer stays valid during the check.
        const Font bytes = c.make();
        EXPECT_EQ(RasteriserCanOpen(bytes.data(), bytes.size()), c.opens) << c.what;
    }
}

// What the check lets through, the atlas really builds.
TEST(FontCheck, WhatItAcceptsBuildsAnAtlas) {
    for (const Font& font : {font_bytes::DejaVu(), font_bytes::Collection(font_bytes::DejaVu())}) {
        ASSERT_TRUE(RasteriserCanOpen(font.data(), font.size()));
        ImFontAtlas atlas;
        ImFontConfig cfg;
        // The bytes belong to `font`; otherwise the atlas would free them itself when destroyed.
        cfg.FontDataOwnedByAtlas = false;
        ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()),
                                               16.0f, &cfg);
        ASSERT_TRUE(atlas.Build());
        ASSERT_NE(f, nullptr);
        // The plain lookup would return the fallback glyph for a missing letter and hide the
        // failure.
        EXPECT_NE(f->FindGlyphNoFallback('A'), nullptr);
    }
}

}  // namespace
