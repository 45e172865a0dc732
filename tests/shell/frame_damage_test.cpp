// A frame's damage and its draw data cut down to it. Painting only the damaged rectangles over
// the frame before must leave the picture a whole repaint gives, and the damage must stay near
// what changed. A stand-in renderer paints both ways: each pixel whose centre a triangle covers
// takes a value made of what lay under it, the triangle's corners and the texel it samples, so a
// pixel left over from another frame, or painted in another order, shows.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/linux/clipped_frame.h"
#include "shell/linux/frame_damage.h"
#include "tests/support/app_fixture.h"
#include "tests/support/headless_ui.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 360;
const ImVec4 kClear{0.1f, 0.2f, 0.3f, 1.0f};
constexpr uint64_t kCleared = 0x5eed;

uint64_t Mix(uint64_t h, uint64_t v) {
    h = (h ^ v) * 0x9e3779b97f4a7c15ULL;
    return h ^ (h >> 31);
}

uint64_t Bits(float v) {
    uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Textures by id, with the log their host keeps for the damage.
struct Textures {
    struct Texture {
        int width = 0, height = 0;
        std::vector<uint32_t> texels;
    };
    std::map<ImTextureID, Texture> all;
    TexelLog log;

    void Make(ImTextureID id, int width, int height, uint32_t fill) {
        all[id] = {width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, fill)};
        log.Made(id, width, height);
    }
    void FillRows(ImTextureID id, int first, int rows, uint32_t value) {
        Texture& t = all.at(id);
        std::fill_n(t.texels.begin() + static_cast<long>(first) * t.width, static_cast<long>(rows) * t.width, value);
        log.Uploaded(id, {0, first, t.width, first + rows});
    }
    // Nearest, repeating: what the texture holds at (u, v); 0 for a texture not made here.
    uint32_t At(ImTextureID id, float u, float v) const {
        const auto it = all.find(id);
        if (it == all.end()) return 0;
        const Texture& t = it->second;
        auto wrap = [](float f, int n) {
            const long i = static_cast<long>(std::floor(f * static_cast<float>(n)));
            return static_cast<size_t>(((i % n) + n) % n);
        };
        return t.texels[wrap(v, t.height) * static_cast<size_t>(t.width) + wrap(u, t.width)];
    }
};

// The stand-in renderer. Scissors as the OpenGL3 backend sets them: clip rectangle to integers by
// truncation, rows counted from the bottom.
class Canvas {
public:
    Canvas(int width = kW, int height = kH) : w_(width), h_(height), px_(static_cast<size_t>(width) * height, 0) {}

    void Paint(const ImDrawData& data, const std::vector<PixelRect>& rects, const Textures& textures) {
        for (const PixelRect& r : rects)
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) px_[static_cast<size_t>(y) * w_ + x] = kCleared;
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& list = *data.CmdLists[n];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                const PixelRect scissor = Scissor(cmd, data);
                for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
                    const ImDrawVert* v[3];
                    for (int k = 0; k < 3; ++k)
                        v[k] = &list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + t + k)])];
                    Triangle(v, scissor, cmd.GetTexID(), textures);
                }
            }
        }
    }
    // Pixels that differ from `other`'s.
    int Differences(const Canvas& other) const {
        int n = 0;
        for (size_t i = 0; i < px_.size(); ++i) n += px_[i] != other.px_[i];
        return n;
    }

private:
    PixelRect Scissor(const ImDrawCmd& cmd, const ImDrawData& d) const {
        const ImVec2 lo((cmd.ClipRect.x - d.DisplayPos.x) * d.FramebufferScale.x,
                        (cmd.ClipRect.y - d.DisplayPos.y) * d.FramebufferScale.y);
        const ImVec2 hi((cmd.ClipRect.z - d.DisplayPos.x) * d.FramebufferScale.x,
                        (cmd.ClipRect.w - d.DisplayPos.y) * d.FramebufferScale.y);
        if (hi.x <= lo.x || hi.y <= lo.y) return {};
        const int x = static_cast<int>(lo.x), y = static_cast<int>(static_cast<float>(h_) - hi.y);
        const int w = static_cast<int>(hi.x - lo.x), h = static_cast<int>(hi.y - lo.y);
        return Intersect({x, h_ - y - h, x + w, h_ - y}, {0, 0, w_, h_});
    }

    void Triangle(const ImDrawVert* v[3], const PixelRect& scissor, ImTextureID texture, const Textures& textures) {
        uint64_t corners = 0;
        for (int k = 0; k < 3; ++k)
            corners = Mix(Mix(Mix(corners, Bits(v[k]->pos.x) << 32 | Bits(v[k]->pos.y)), Bits(v[k]->uv.x) << 32 | Bits(v[k]->uv.y)),
                          v[k]->col);
        const ImVec2 a = v[0]->pos, b = v[1]->pos, c = v[2]->pos;
        const double area = (b.x - a.x) * static_cast<double>(c.y - a.y) - (c.x - a.x) * static_cast<double>(b.y - a.y);
        if (area == 0) return;
        const int x0 = std::max(scissor.x0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(scissor.x1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))) + 1);
        const int y0 = std::max(scissor.y0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(scissor.y1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))) + 1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                auto edge = [&](ImVec2 p, ImVec2 q) { return (q.x - p.x) * (py - p.y) - (q.y - p.y) * (px - p.x); };
                const double wa = edge(b, c) / area, wb = edge(c, a) / area, wc = edge(a, b) / area;
                if (wa < 0 || wb < 0 || wc < 0) continue;
                const float u = static_cast<float>(wa * v[0]->uv.x + wb * v[1]->uv.x + wc * v[2]->uv.x);
                const float t = static_cast<float>(wa * v[0]->uv.y + wb * v[1]->uv.y + wc * v[2]->uv.y);
                uint64_t& p = px_[static_cast<size_t>(y) * w_ + x];
                p = Mix(Mix(p, corners), textures.At(texture, u, t));
            }
    }

    int w_, h_;
    std::vector<uint64_t> px_;
};

PixelRect Whole(int w = kW, int h = kH) { return {0, 0, w, h}; }

long long Area(const std::vector<PixelRect>& rects) {
    long long a = 0;
    for (const PixelRect& r : rects) a += r.Area();
    return a;
}

std::string Describe(const std::vector<PixelRect>& rects) {
    std::string s;
    for (const PixelRect& r : rects)
        s += "[" + std::to_string(r.x0) + "," + std::to_string(r.y0) + " - " + std::to_string(r.x1) + "," + std::to_string(r.y1) + "] ";
    return s;
}

// Frames painted both ways: `whole` repainted whole each frame, `kept` only where the damage says.
struct Painter {
    FrameDamage damage;
    ClippedFrame clipped;
    Canvas whole, kept;

    // The damage of the frame just rendered by the UI library; false (and a message) when the
    // kept picture is not what a whole repaint gives.
    std::vector<PixelRect> Paint(Textures& textures, int width = kW, int height = kH, ImVec4 clear = kClear) {
        const ImDrawData& data = *ImGui::GetDrawData();
        const std::vector<PixelRect> rects = damage.Next(data, width, height, clear, textures.log.Take());
        whole.Paint(data, {Whole(width, height)}, textures);
        if (damage.Whole()) {
            kept.Paint(data, rects, textures);
        } else {
            clipped.Build(data, width, height, rects);
            kept.Paint(*clipped.Data(), rects, textures);
        }
        const int wrong = kept.Differences(whole);
        EXPECT_EQ(wrong, 0) << "pixels the damage missed; damage: " << Describe(rects);
        return rects;
    }
};

const ImTextureID kWave = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(0x1000));
const ImTextureID kOther = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(0x1001));

// The wave area's way with its texture: a quad whose texture rows run along x (a column per
// row, two pixels each here) and whose texels run down y, from row `v0 * 250` on.
void WaveQuad(ImDrawList& dl, float v0) {
    dl.AddImageQuad(kWave, ImVec2(100, 40), ImVec2(600, 40), ImVec2(600, 290), ImVec2(100, 290), ImVec2(0, v0),
                    ImVec2(0, v0 + 1), ImVec2(1, v0 + 1), ImVec2(1, v0));
}

struct Change {
    const char* name;
    // Draws frame 0 or 1 (and may upload texels before it draws).
    std::function<void(ImDrawList&, int frame, Textures&)> draw;
    long long most;  // pixels frame 1 may damage at most
    bool some;       // whether it must damage any
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const ImU32 kRed = IM_COL32(220, 40, 40, 255), kTranslucent = IM_COL32(40, 200, 90, 140);

const Change kChanges[] = {
    {"Unchanged", [](ImDrawList& dl, int, Textures&) { dl.AddRectFilled({100, 100}, {140, 130}, kRed); }, 0, false},
    {"Moved",
     [](ImDrawList& dl, int f, Textures&) {
         const ImVec2 at = f == 0 ? ImVec2(100, 100) : ImVec2(400, 300);
         dl.AddRectFilled(at, ImVec2(at.x + 40, at.y + 30), kRed);
     },
     2 * 4 * 4 * 256, true},
    {"Recoloured",
     [](ImDrawList& dl, int f, Textures&) { dl.AddRectFilled({100, 100}, {140, 130}, f == 0 ? kRed : kTranslucent); },
     4 * 4 * 256, true},
    {"Reordered",
     [](ImDrawList& dl, int f, Textures&) {
         auto red = [&] { dl.AddRectFilled({100, 100}, {160, 140}, kRed); };
         auto green = [&] { dl.AddRectFilled({130, 120}, {190, 170}, kTranslucent); };
         if (f == 0) red(), green();
         if (f == 1) green(), red();
     },
     6 * 6 * 256, true},
    {"Reclipped",
     [](ImDrawList& dl, int f, Textures&) {
         dl.PushClipRect({0, 0}, {f == 0 ? 640.0f : 150.0f, 360}, false);
         dl.AddRectFilled({100, 100}, {300, 200}, kRed);
         dl.PopClipRect();
     },
     15 * 8 * 256, true},
    {"Vanished",
     [](ImDrawList& dl, int f, Textures&) {
         if (f == 0) dl.AddRectFilled({100, 100}, {140, 130}, kRed);
     },
     4 * 4 * 256, true},
    {"HairlineNudged",
     [](ImDrawList& dl, int f, Textures&) {
         const float x = f == 0 ? 200.3f : 200.6f;
         dl.AddLine({x, 50}, {x, 300}, kTranslucent);
     },
     3 * 18 * 256, true},
    {"OneGlyphChanged",
     [](ImDrawList& dl, int f, Textures&) { dl.AddText({300, 170}, kRed, f == 0 ? "played at 12:00:00" : "played at 12:00:01"); },
     2 * 2 * 256, true},
    {"TexelsUploaded",
     [](ImDrawList& dl, int f, Textures& t) {
         if (f == 0) t.Make(kWave, 250, 250, 0x11);
         if (f == 1) t.FillRows(kWave, 100, 2, 0x22);
         WaveQuad(dl, 0.0f);
     },
     3 * 18 * 256, true},
    {"TexelsUploadedAcrossTheWrap",
     [](ImDrawList& dl, int f, Textures& t) {
         if (f == 0) t.Make(kWave, 250, 250, 0x11);
         if (f == 1) t.FillRows(kWave, 10, 2, 0x22);
         WaveQuad(dl, 0.5f);
     },
     3 * 18 * 256, true},
    {"UnseenTextureUploaded",
     [](ImDrawList& dl, int f, Textures& t) {
         if (f == 0) t.Make(kWave, 250, 250, 0x11), t.Make(kOther, 8, 8, 0x33);
         if (f == 1) t.FillRows(kOther, 0, 8, 0x44);
         WaveQuad(dl, 0.0f);
     },
     0, false},
    {"TextureMadeAnew",
     [](ImDrawList& dl, int f, Textures& t) {
         t.Make(kWave, 250, 250, f == 0 ? 0x11 : 0x55);
         WaveQuad(dl, 0.0f);
     },
     kW * kH, true},
};

class DamageOf : public ::testing::TestWithParam<Change> {
protected:
    DamageOf() { ui.BuildDefaultFont(); }
    HeadlessUi ui{ImVec2(kW, kH)};
    Textures textures;
    Painter painter;
};

TEST_P(DamageOf, PaintsTheWholePictureAndStaysNearTheChange) {
    const Change& change = GetParam();
    ui.Frame([&] { change.draw(*ImGui::GetForegroundDrawList(), 0, textures); });
    EXPECT_EQ(painter.Paint(textures), std::vector<PixelRect>{Whole()}) << "the first frame is painted whole";
    ui.Frame([&] { change.draw(*ImGui::GetForegroundDrawList(), 1, textures); });
    const std::vector<PixelRect> rects = painter.Paint(textures);
    EXPECT_FALSE(painter.damage.Whole());
    EXPECT_LE(Area(rects), change.most) << Describe(rects);
    EXPECT_EQ(Area(rects) > 0, change.some) << Describe(rects);
}

INSTANTIATE_TEST_SUITE_P(Changes, DamageOf, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// What the tiles cannot follow, or what leaves the window's contents unknown.
struct WholeCase {
    const char* name;
    int width = kW, height = kH;
    ImVec4 clear = kClear;
    bool invalidate = false;
    bool callback = false;
    ImVec2 displayPos{0, 0};
};

TEST(FrameDamage, PaintsWholeWhatItCannotFollow) {
    const WholeCase cases[] = {
        {"same frame again"},  // the control: not whole
        {"new size", 700, 300},
        {"new clear colour", kW, kH, ImVec4(0, 0, 0, 1)},
        {"contents lost", kW, kH, kClear, true},
        {"draw callback", kW, kH, kClear, false, true},
        {"display offset", kW, kH, kClear, false, false, ImVec2(0, 10)},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUi ui{ImVec2(kW, kH)};
        ui.BuildDefaultFont();
        FrameDamage damage;
        auto frame = [&](bool changed) {
            ui.Frame([&] {
                ImDrawList& dl = *ImGui::GetForegroundDrawList();
                dl.AddRectFilled({100, 100}, {140, 130}, kRed);
                if (changed && c.callback) dl.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
            });
        };
        frame(false);
        damage.Next(*ImGui::GetDrawData(), kW, kH, kClear, {});
        frame(true);
        if (c.invalidate) damage.Invalidate();
        ImGui::GetDrawData()->DisplayPos = c.displayPos;
        const std::vector<PixelRect> rects = damage.Next(*ImGui::GetDrawData(), c.width, c.height, c.clear, {});
        const bool control = std::string(c.name) == "same frame again";
        EXPECT_EQ(damage.Whole(), !control);
        EXPECT_EQ(rects, control ? std::vector<PixelRect>{} : std::vector<PixelRect>{Whole(c.width, c.height)});
        if (!c.callback) continue;
        // What the callback drew is in no tile: the frame after it is whole as well.
        frame(false);
        damage.Next(*ImGui::GetDrawData(), kW, kH, kClear, {});
        EXPECT_TRUE(damage.Whole()) << "the frame after the callback";
    }
}

// Changes all over the window are joined into a few disjoint rectangles (each costs a pass over
// the draw data and a copy to the screen; one pixel in two would blend twice).
TEST(FrameDamage, ScatteredChangesBecomeAFewDisjointRectangles) {
    HeadlessUi ui{ImVec2(kW, kH)};
    ui.BuildDefaultFont();
    Textures textures;
    Painter painter;
    for (int f = 0; f < 3; ++f) {
        ui.Frame([&] {
            ImDrawList& dl = *ImGui::GetForegroundDrawList();
            for (int i = 0; i < 40; ++i) {
                const float x = static_cast<float>((i * 97) % 600) + static_cast<float>(f), y = static_cast<float>((i * 53) % 330);
                dl.AddRectFilled({x, y}, {x + 12, y + 9}, i % 2 ? kRed : kTranslucent);
            }
        });
        const std::vector<PixelRect> rects = painter.Paint(textures);
        if (f == 0) continue;
        EXPECT_LE(rects.size(), static_cast<size_t>(FrameDamage::kMostRects));
        for (size_t a = 0; a < rects.size(); ++a) {
            EXPECT_EQ(Intersect(rects[a], Whole()), rects[a]);
            for (size_t b = a + 1; b < rects.size(); ++b) EXPECT_FALSE(Overlap(rects[a], rects[b])) << Describe(rects);
        }
    }
}

// A rectangle repainted draws only the triangles that reach it: the rasteriser would set up
// every other one for nothing.
TEST(ClippedFrame, DrawsOnlyTrianglesThatReachTheDamage) {
    HeadlessUi ui{ImVec2(kW, kH)};
    ui.BuildDefaultFont();
    auto draw = [](const char* last) {
        ImDrawList& dl = *ImGui::GetForegroundDrawList();
        for (int row = 0; row < 20; ++row) dl.AddText({10, 10.0f + 16.0f * row}, kRed, "a line of text to set up and throw away");
        dl.AddText({300, 340}, kRed, last);
    };
    Textures textures;
    Painter painter;
    ui.Frame([&] { draw("12:00:00"); });
    painter.Paint(textures);
    ui.Frame([&] { draw("12:00:01"); });
    const std::vector<PixelRect> rects = painter.Paint(textures);
    auto elements = [](const ImDrawData& d) {
        unsigned n = 0;
        for (int i = 0; i < d.CmdListsCount; ++i)
            for (const ImDrawCmd& cmd : d.CmdLists[i]->CmdBuffer) n += cmd.ElemCount;
        return n;
    };
    ASSERT_FALSE(rects.empty());
    EXPECT_LT(elements(*painter.clipped.Data()) * 20, elements(*ImGui::GetDrawData()));
}

// The app itself, live, with the texture host of the wave area: every frame painted in parts
// must equal the frame painted whole. A 2-minute view moves a point only every few frames, so
// most frames change the meters and the newest column's texels alone.
class AppTextures final : public WaveTextureHost {
public:
    explicit AppTextures(Textures& t) : t_(t) {}
    ImTextureID Make(int width, int height) override {
        const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(0x2000 + made_++));
        t_.Make(id, width, height, 0);
        return id;
    }
    void Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) override {
        Textures::Texture& t = t_.all.at(texture);
        std::copy(pixels, pixels + static_cast<size_t>(width) * rows, t.texels.begin() + static_cast<long>(first) * width);
        t_.log.Uploaded(texture, {0, first, width, first + rows});
    }
    void Free(ImTextureID texture) override {
        t_.all.erase(texture);
        t_.log.Freed(texture);
    }

private:
    Textures& t_;
    int made_ = 0;
};

class DamageOfTheApp : public ::testing::TestWithParam<int> {
protected:
    DamageOfTheApp() : home_(tmp_.path()) {
        fake_platform::Reset();
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = 8000; };
    }
    ~DamageOfTheApp() override { FakeCapture::onCreate = nullptr; }

    TempDir tmp_;
    ScopedHome home_;
};

TEST_P(DamageOfTheApp, LiveFramesPaintedInPartsEqualWholeOnes) {
    WriteFile(tmp_.path() / ".config" / "Wavepluck" / "settings.json",
              "{\"bufferSeconds\": 150, \"viewSeconds\": " + std::to_string(GetParam()) + "}\n");
    HeadlessUi ui(ImVec2(1100, 460));
    Textures textures;
    AppTextures host(textures);
    App app;
    StartHeadlessApp(ui, app, &host);
    FakeCapture* capture = FakeCapture::last;
    ASSERT_NE(capture, nullptr);

    // Bursts of a falling level, so the meters fall and the columns differ.
    int64_t delivered = 0;
    auto deliver = [&](int frames) {
        std::vector<float> block(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i, ++delivered) {
            const double t = static_cast<double>(delivered) / 8000.0;
            const float level = static_cast<float>(0.9 * (1.0 - std::fmod(t, 0.5) / 0.5));
            block[2 * static_cast<size_t>(i)] = level * static_cast<float>(std::sin(t * 2 * M_PI * 110));
            block[2 * static_cast<size_t>(i) + 1] = -block[2 * static_cast<size_t>(i)] * 0.5f;
        }
        capture->Deliver(block.data(), static_cast<size_t>(frames));
    };
    deliver(8000 * 4);

    Painter painter{FrameDamage(), ClippedFrame(), Canvas(1100, 460), Canvas(1100, 460)};
    long long painted = 0;
    for (int f = 0; f < 48; ++f) {
        deliver(8000 / 60);
        ui.MouseMove(ImVec2(200.0f + 13.0f * static_cast<float>(f / 4), f < 40 ? 200.0f : 36.0f));
        ui.Frame(app);
        SCOPED_TRACE("frame " + std::to_string(f));
        const std::vector<PixelRect> rects = painter.Paint(textures, 1100, 460);
        if (f > 0) painted += Area(rects);
    }
    // Far from the whole window each frame.
    EXPECT_LT(painted, 47LL * 1100 * 460 * 3 / 4);
    app.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(ViewSeconds, DamageOfTheApp, ::testing::Values(10, 120));

}  // namespace
