// The kept column statistics against their full recompute: over a table of histories, while the
// view scrolls by blocks of uneven sizes, across pause and resume, a resize, a new buffer length
// and a new rate, every frame's wave area must draw the same vertices either way, and the kept
// path must scan only the columns the new audio completes (plus the two cut by the view's ends).
// The live view itself, appended to frame by frame, must hold what a whole snapshot holds.
// Where the renderer keeps the columns as a texture, the picture drawn through it must be the one
// the rectangles give, pixel for pixel, with only the changed columns painted and handed over.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/column_picture.h"
#include "app/palette.h"
#include "app/wave_image.h"
#include "tests/support/app_fixture.h"
#include "tests/support/draw_text.h"

namespace {

enum class Signal { Silence, FullScale, Sweep, Random };

const char* Name(Signal s) {
    switch (s) {
    case Signal::Silence: return "silence";
    case Signal::FullScale: return "full scale";
    case Signal::Sweep: return "sweep";
    default: return "random";
    }
}

// Sample of absolute frame f, channel c: the same frame always gets the same value.
float SampleAt(Signal s, int64_t f, int c, int rate) {
    switch (s) {
    case Signal::Silence: return 0.0f;
    case Signal::FullScale: return ((f / 37) % 2 == 0) == (c == 0) ? 1.0f : -1.0f;
    case Signal::Sweep: {
        // 20 Hz rising to 20 kHz (or the rate's half) over 4 s, again and again.
        const double t = static_cast<double>(f % (4 * static_cast<int64_t>(rate))) / rate;
        const double top = std::min(20000.0, rate / 2.0);
        const double phase = 2.0 * 3.14159265358979 * 20.0 * 4.0 / std::log(top / 20.0) *
                             (std::pow(top / 20.0, t / 4.0) - 1.0);
        return static_cast<float>((c == 0 ? 0.8 : -0.6) * std::sin(phase));
    }
    default: {
        uint64_t x = static_cast<uint64_t>(f) * 2 + static_cast<uint64_t>(c) + 0x9E3779B97F4A7C15ull;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        // A broken source's rare non-finite sample goes through the same careful rule both ways.
        if (x % 50021 == 0) return std::numeric_limits<float>::quiet_NaN();
        if (x % 70001 == 0) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(static_cast<double>(x >> 11) / 4503599627370496.0 * 2.2 - 1.1);
    }
    }
}

uint32_t Bits(float v) {
    uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Vertex {
    ImVec2 pos;
    ImU32 col;
};

// Textures as pixel arrays; a new one is filled with a colour no column has, so that a slot the
// picture uses but never handed over shows.
class FakeTextures final : public WaveTextureHost {
public:
    static constexpr ImU32 kNeverPainted = IM_COL32(1, 2, 3, 4);
    struct Texture {
        int width = 0;
        int height = 0;
        std::vector<ImU32> pixels;
        bool freed = false;
    };

    ImTextureID Make(int width, int height) override {
        made.push_back({width, height, std::vector<ImU32>(static_cast<size_t>(width) * height, kNeverPainted)});
        return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(kFirstId + made.size() - 1));
    }
    void Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) override {
        Texture* t = Find(texture);
        ASSERT_NE(t, nullptr);
        ASSERT_FALSE(t->freed);
        ASSERT_EQ(width, t->width);
        ASSERT_TRUE(first >= 0 && rows > 0 && first + rows <= t->height) << first << " + " << rows;
        std::copy(pixels, pixels + static_cast<size_t>(width) * rows, t->pixels.begin() + static_cast<size_t>(first) * width);
        rowsUploaded += rows;
    }
    void Free(ImTextureID texture) override {
        if (Texture* t = Find(texture)) t->freed = true;
    }
    Texture* Find(ImTextureID texture) {
        const intptr_t i = reinterpret_cast<intptr_t>(texture) - kFirstId;
        return i >= 0 && i < static_cast<intptr_t>(made.size()) ? &made[static_cast<size_t>(i)] : nullptr;
    }

    std::vector<Texture> made;
    int64_t rowsUploaded = 0;

private:
    static constexpr intptr_t kFirstId = 0x1000;  // clear of the font atlas's id
};

// Straight-alpha colour of a pixel after laying `bands` over nothing, in order, as the renderer
// blends them; what a column's texel must hold.
struct Mix {
    float p[3] = {0, 0, 0};
    float a = 0;
    void Over(ImU32 col) {
        const float sa = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = static_cast<float>((col >> (8 * ch)) & 0xFF) * sa + p[ch] * (1.0f - sa);
        a = sa + a * (1.0f - sa);
    }
};

bool Close(ImU32 texel, const Mix& m) {
    const int ta = static_cast<int>((texel >> IM_COL32_A_SHIFT) & 0xFF);
    if (std::abs(ta - static_cast<int>(std::lround(m.a * 255.0f))) > 1) return false;
    if (m.a <= 0.0f) return true;
    for (int ch = 0; ch < 3; ++ch) {
        const int t = static_cast<int>((texel >> (8 * ch)) & 0xFF);
        if (std::abs(t - static_cast<int>(std::lround(m.p[ch] / m.a))) > 1) return false;
    }
    return true;
}

class WaveColumnsTest : public AppFixture {
protected:
    // Delivers `frames` frames of the signal from the capture's next absolute frame on.
    void Deliver(Signal s, int64_t frames) {
        block_.resize(static_cast<size_t>(2 * std::min<int64_t>(frames, 1 << 16)));
        while (frames > 0) {
            const int64_t n = std::min<int64_t>(frames, 1 << 16);
            for (int64_t i = 0; i < n; ++i) {
                for (int c = 0; c < 2; ++c) block_[static_cast<size_t>(2 * i + c)] = SampleAt(s, next_ + i, c, rate_);
            }
            ASSERT_TRUE(capture->Deliver(block_.data(), static_cast<size_t>(n)));
            next_ += n;
            frames -= n;
        }
    }

    // What the wave area's clipped part drew in the last frame, in drawing order.
    std::vector<Vertex> WaveVertices() const {
        std::vector<Vertex> out;
        const ImDrawList* dl = HeadlessUi::WindowDrawList("##main");
        if (!dl) return out;
        const App::Rect& r = app.waveRect;
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            const ImVec4& c = cmd.ClipRect;
            if (c.x != r.min.x || c.y != r.min.y || c.z != r.max.x || c.w != r.max.y) continue;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = dl->VtxBuffer[static_cast<int>(cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
                out.push_back({v.pos, v.col});
            }
        }
        return out;
    }

    // One frame drawn from the kept columns, then the same picture from the full recompute
    // (no audio arrives between the two): the vertices must agree.
    void FrameAndCompare(const char* what) {
        SCOPED_TRACE(what);
        ui.Frame(app);
        if (!app.paused) {
            // What the drawing reads: the newest frames of the ring, as a whole snapshot gives them.
            kelp_audio::TStereoSampleT<float> whole;
            ASSERT_EQ(app.ring.Snapshot(whole), app.headFrame);
            const int64_t n = app.view.count;
            ASSERT_LE(n, whole.left.count);
            ASSERT_EQ(app.view.sampleRate, whole.left.sampleRate);
            const std::vector<float> left = ViewLane(app, 0), right = ViewLane(app, 1);
            const int64_t skip = whole.left.count - n;
            // Compared as bits: the random history holds NaNs. Frame by frame only where they
            // differ, to name the first such frame (an assertion a frame is slow on a sanitizer build).
            const size_t bytes = static_cast<size_t>(n) * sizeof(float);
            if (std::memcmp(left.data(), whole.left.data + skip, bytes) != 0 ||
                std::memcmp(right.data(), whole.right.data + skip, bytes) != 0) {
                for (int64_t i = 0; i < n; ++i) {
                    ASSERT_EQ(Bits(left[static_cast<size_t>(i)]), Bits(whole.left.data[skip + i])) << "left frame " << i;
                    ASSERT_EQ(Bits(right[static_cast<size_t>(i)]), Bits(whole.right.data[skip + i])) << "right frame " << i;
                }
            }
        }
        const std::vector<Vertex> kept = WaveVertices();
        scannedByKept_ = app.columns.scanned;
        app.columns.recomputeEveryFrame = true;
        ui.Frame(app);
        app.columns.recomputeEveryFrame = false;
        const std::vector<Vertex> reference = WaveVertices();
        ASSERT_GT(reference.size(), 100u) << "the wave area's vertices were found";
        ASSERT_EQ(kept.size(), reference.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_NEAR(kept[i].pos.x, reference[i].pos.x, 1e-3) << "vertex " << i;
            ASSERT_NEAR(kept[i].pos.y, reference[i].pos.y, 1e-3) << "vertex " << i;
            ASSERT_EQ(kept[i].col, reference[i].col) << "vertex " << i;
        }

        // The same picture through the texture: the rectangles of the full recompute, laid pixel
        // by pixel, against the texels the image quad shows at each pixel's centre.
        const std::vector<DrawnRect> bands = ColumnRects();
        app.waveTextures = &textures;
        ui.Frame(app);
        app.waveTextures = nullptr;
        ComparePicture(bands);
    }

    // The column rectangles the last frame drew in the wave area, in drawing order.
    std::vector<DrawnRect> ColumnRects() const {
        using namespace palette::wave_area;
        const ImU32 colours[] = {kEnvelope, kEnvelopeSelected, kRmsCore, kRmsCoreSelected, kClipMarker};
        std::vector<DrawnRect> out;
        const App::Rect& r = app.waveRect;
        for (const DrawnRect& d : ReadFilledRects(HeadlessUi::WindowDrawList("##main"))) {
            if (d.clipRect.x == r.min.x && d.clipRect.y == r.min.y && d.clipRect.z == r.max.x &&
                d.clipRect.w == r.max.y && std::find(std::begin(colours), std::end(colours), d.col) != std::end(colours))
                out.push_back(d);
        }
        return out;
    }

    // The image quads of the last frame: screen rectangle and texture coordinates.
    struct Quad {
        float x0, x1, y0, y1, u0, u1, v0, v1;
        const FakeTextures::Texture* texture;
    };
    std::vector<Quad> ImageQuads() {
        std::vector<Quad> out;
        const ImDrawList* dl = HeadlessUi::WindowDrawList("##main");
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            const FakeTextures::Texture* t = textures.Find(cmd.TextureId);
            if (t == nullptr) continue;
            EXPECT_FALSE(t->freed);
            EXPECT_EQ(cmd.ElemCount % 6, 0u);
            for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                const ImDrawVert* v = &dl->VtxBuffer[static_cast<int>(cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
                const Quad q{v[0].pos.x, v[1].pos.x, v[0].pos.y, v[2].pos.y, v[0].uv.x, v[2].uv.x, v[0].uv.y, v[1].uv.y, t};
                // Axis-aligned, x running through the slots and y through a slot's pixels.
                EXPECT_TRUE(v[3].pos.x == q.x0 && v[2].pos.x == q.x1 && v[1].pos.y == q.y0 && v[3].pos.y == q.y1);
                EXPECT_TRUE(v[1].uv.x == q.u0 && v[3].uv.x == q.u1 && v[2].uv.y == q.v1 && v[3].uv.y == q.v0);
                out.push_back(q);
            }
        }
        return out;
    }

    void ComparePicture(const std::vector<DrawnRect>& bands) {
        const std::vector<Quad> quads = ImageQuads();
        if (bands.empty()) {
            EXPECT_TRUE(quads.empty()) << "a picture without columns";
            return;
        }
        ASSERT_FALSE(quads.empty()) << "the columns are drawn through the texture";
        const App::Rect& r = app.waveRect;
        // Each band filed under the pixel columns it reaches (one to either side for the edge
        // test below), in drawing order, so a pixel column looks at its own few bands only.
        const int firstPx = static_cast<int>(std::floor(r.min.x)) - 1;
        std::vector<std::vector<const DrawnRect*>> near(
            static_cast<size_t>(static_cast<int>(std::ceil(r.max.x)) - firstPx + 2));
        for (const DrawnRect& b : bands) {
            const int from = std::max(static_cast<int>(std::floor(b.min.x)) - 1, firstPx);
            const int to = std::min(static_cast<int>(std::ceil(b.max.x)) + 1, firstPx + static_cast<int>(near.size()) - 1);
            for (int px = from; px <= to; ++px) near[static_cast<size_t>(px - firstPx)].push_back(&b);
        }
        int compared = 0;
        for (int px = static_cast<int>(std::floor(r.min.x)); px < static_cast<int>(std::ceil(r.max.x)); ++px) {
            const float cx = static_cast<float>(px) + 0.5f;
            if (cx < r.min.x || cx >= r.max.x) continue;
            // The bands over this pixel column; a centre within float noise of a column's edge
            // may fall to either column, both ways.
            std::vector<const DrawnRect*> over;
            bool tie = false;
            for (const DrawnRect* band : near[static_cast<size_t>(px - firstPx)]) {
                const DrawnRect& b = *band;
                if (std::fabs(cx - b.min.x) < 1e-3f || std::fabs(cx - b.max.x) < 1e-3f) tie = true;
                if (b.min.x <= cx && cx < b.max.x) over.push_back(&b);
            }
            if (tie) continue;
            for (int py = static_cast<int>(std::floor(r.min.y)); py < static_cast<int>(std::ceil(r.max.y)); ++py) {
                const float cy = static_cast<float>(py) + 0.5f;
                if (cy < r.min.y || cy >= r.max.y) continue;
                Mix m;
                for (const DrawnRect* b : over)
                    if (b->min.y < cy && cy <= b->max.y) m.Over(b->col);
                const Quad* q = nullptr;
                for (const Quad& each : quads)
                    if (each.x0 <= cx && cx < each.x1 && each.y0 <= cy && cy < each.y1) q = &each;
                if (q == nullptr) {
                    ASSERT_EQ(m.a, 0.0f) << "pixel " << px << "," << py << " has a column but no quad";
                    ++compared;
                    continue;
                }
                const FakeTextures::Texture& tex = *q->texture;
                const double v = q->v0 + (static_cast<double>(cx) - q->x0) / (static_cast<double>(q->x1) - q->x0) * (q->v1 - q->v0);
                const int row = static_cast<int>(((static_cast<int64_t>(std::floor(v * tex.height)) % tex.height) + tex.height) % tex.height);
                const double u = q->u0 + (static_cast<double>(cy) - q->y0) / (static_cast<double>(q->y1) - q->y0) * (q->u1 - q->u0);
                const int col = std::clamp(static_cast<int>(std::floor(u * tex.width)), 0, tex.width - 1);
                const ImU32 texel = tex.pixels[static_cast<size_t>(row) * tex.width + col];
                ASSERT_TRUE(Close(texel, m)) << "pixel " << px << "," << py << ": texel " << std::hex << texel;
                ++compared;
            }
        }
        ASSERT_GT(compared, 1000) << "the picture was compared";
    }

    // FrameAndCompare after `frames` new frames, checking that the kept path scanned only the
    // columns the frames since the last look completed, the one they began and the oldest (cut
    // by the view).
    void ScrollAndCompare(Signal s, int64_t frames, const char* what) {
        Deliver(s, frames);
        const int64_t before = app.columns.scanned;
        const int64_t head = app.headFrame;
        FrameAndCompare(what);
        // The kept frame's own scans (the texture's frame after it scans the two cut ends again).
        const int64_t scanned = scannedByKept_;
        const int64_t step = std::max<int64_t>(static_cast<int64_t>(std::ceil(app.FramesPerPixel())), 1);
        const int64_t fresh = app.headFrame - head;
        EXPECT_LE(scanned - before, fresh / step + 3) << what << ": " << fresh << " new frames";
    }

    void Begin(int rate) {
        rate_ = rate;
        next_ = 0;
    }

    FakeTextures textures;

private:
    int64_t scannedByKept_ = 0;
    std::vector<float> block_;
    int64_t next_ = 0;
    int rate_ = 48000;
};

struct Case {
    Signal signal;
    int rate;
    int seconds;
    float width;     // of the window; 300 is the compact layout
    float newWidth;  // after the resize
    int newSeconds;  // after the buffer-length change
};

class KeptColumnsTest : public WaveColumnsTest, public testing::WithParamInterface<Case> {};

TEST_P(KeptColumnsTest, DrawWhatTheFullRecomputeDraws) {
    const Case c = GetParam();
    // Block sizes between frames while scrolling: none, single frames, a 60th of a second, odd
    // sizes, whole capture blocks and more.
    const int64_t blocks[] = {800, 1, 0, 735, 4096, 17, 3201, 16384, 2, 801, 16389, 333, 0, 1023, 7, 2048};
    auto height = [](float width) { return width >= 1920 ? 1080.0f : 460.0f; };

    FakeCapture::onCreate = [c](FakeCapture& fc) { fc.rate = c.rate; };
    Begin(c.rate);
    Start(ImVec2(c.width, height(c.width)));
    app.settings.bufferSeconds = c.seconds;
    app.ConfigureHistory(c.rate, c.seconds);
    const int64_t n = CaptureRing::Capacity(c.rate, c.seconds);

    // A part-filled history, then a full one that has wrapped the ring.
    Deliver(c.signal, n / 3 + 5);
    FrameAndCompare("part-filled");
    Deliver(c.signal, n);
    FrameAndCompare("full");

    // Scrolling by small uneven blocks, then across more than two whole histories in large
    // ones (the copy and the table both move back to their fronts on the way).
    for (const int64_t b : blocks) ScrollAndCompare(c.signal, b, "scrolling");
    for (int i = 0; i < 24; ++i) ScrollAndCompare(c.signal, n / 10 + i * 37, "scrolling far");

    // Paused with everything selected while audio goes on; resumed after a short and after a
    // long pause (longer than the copy's room: it is taken whole).
    app.SelectAll();
    Deliver(c.signal, 5000);
    FrameAndCompare("paused with a selection");
    app.SetPaused(false);
    ScrollAndCompare(c.signal, 300, "resumed after a short pause");
    app.SetPaused(true);
    Deliver(c.signal, n - 10);
    FrameAndCompare("paused");
    app.SetPaused(false);
    FrameAndCompare("resumed after a long pause");
    ScrollAndCompare(c.signal, 900, "scrolling after the pause");

    // A resize: new columns from then on.
    ui.SetDisplaySize(ImVec2(c.newWidth, height(c.newWidth)));
    FrameAndCompare("resized");
    for (int i = 0; i < 4; ++i) ScrollAndCompare(c.signal, blocks[i] + 500, "scrolling after the resize");

    // A new buffer length keeps the newest frames; a new rate starts from silence.
    app.settings.bufferSeconds = c.newSeconds;
    app.ConfigureHistory(c.rate, c.newSeconds);
    FrameAndCompare("new length");
    for (int i = 0; i < 4; ++i) ScrollAndCompare(c.signal, blocks[i + 4] + 200, "scrolling after the new length");
    // Shorter and back between two frames: same length and rate as before, but the older half
    // of the history is silence now.
    app.ConfigureHistory(c.rate, c.newSeconds / 2.0);
    app.ConfigureHistory(c.rate, c.newSeconds);
    FrameAndCompare("length changed and back");
    const int newRate = c.rate == 48000 ? 44100 : 48000;
    Begin(newRate);
    app.ConfigureHistory(newRate, c.newSeconds);
    FrameAndCompare("new rate");
    for (int i = 0; i < 4; ++i) ScrollAndCompare(c.signal, blocks[i + 8] + 100, "scrolling after the new rate");
}

// A covering set rather than every combination: each signal, rate, length and width occurs,
// long and short histories meet every rate, and each width is resized to another.
INSTANTIATE_TEST_SUITE_P(Histories, KeptColumnsTest,
                         testing::Values(Case{Signal::Silence, 48000, 2, 1100, 1920, 10},
                                         Case{Signal::FullScale, 44100, 10, 300, 1100, 2},
                                         Case{Signal::Sweep, 192000, 2, 1920, 300, 10},
                                         Case{Signal::Random, 48000, 10, 1920, 1100, 2},
                                         Case{Signal::Sweep, 44100, 2, 1100, 300, 6},
                                         Case{Signal::Random, 192000, 10, 1100, 1920, 2},
                                         Case{Signal::FullScale, 48000, 2, 1920, 1100, 10}),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = Name(info.param.signal);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + "_" + std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.seconds) + "s_" +
                                    std::to_string(static_cast<int>(info.param.width));
                         });

// Neither the kept columns nor the texture's picture may quietly be made anew each frame: while
// the view scrolls by a 60th of a second, a frame scans and hands over a handful of columns (the
// ones the new audio completed and the two cut by the view's ends), not the whole width.
TEST_F(WaveColumnsTest, ScrollingWorksOnlyOnTheNewColumns) {
    FakeCapture::onCreate = [](FakeCapture& fc) { fc.rate = 48000; };
    Begin(48000);
    Start(ImVec2(1920, 1080));
    app.settings.bufferSeconds = 10;
    app.ConfigureHistory(48000, 10.0);
    app.waveTextures = &textures;
    Deliver(Signal::Sweep, 480000);
    ui.Frame(app);
    const int64_t scanned = app.columns.scanned;
    const int64_t uploaded = textures.rowsUploaded;
    EXPECT_GT(scanned, 1800) << "the first frame scans every column once";
    EXPECT_GT(uploaded, 1800) << "and paints every column once";
    for (int i = 0; i < 60; ++i) {
        Deliver(Signal::Sweep, 800);
        ui.Frame(app);
    }
    // 48000 new frames over columns of 255 frames: 189 completed columns, plus the two cut
    // ones each frame.
    EXPECT_LE(app.columns.scanned - scanned, 48000 / 255 + 1 + 2 * 60);
    EXPECT_LE(textures.rowsUploaded - uploaded, 48000 / 255 + 1 + 2 * 60);
    EXPECT_EQ(textures.made.size(), 1u) << "one texture while the size stays";

    // What the texture holds after those frames, each painting only what changed, is what a
    // picture painted afresh from the same columns holds.
    const int64_t step = std::max<int64_t>(static_cast<int64_t>(std::ceil(app.FramesPerPixel())), 1);
    const ColumnSpan span = app.columns.Update(*app.view.source, app.view.count, app.view.end, step, app.view.version);
    const App::Rect& r = app.waveRect;
    const float laneH = (r.max.y - r.min.y) / 2.0f, q = laneH / 2.0f;
    const LaneGeometry lanes[2] = {{r.min.y + q, q, 0.9f * q, 1.0f}, {r.min.y + 1.5f * laneH, q, 0.9f * q, 1.0f}};
    FakeTextures freshTextures;
    ColumnPicture fresh;
    ui.Frame([&] {
        ImGui::Begin("fresh");
        fresh.Draw(ImGui::GetWindowDrawList(), &freshTextures, span, step, r.min.y, r.max.y, lanes,
                   [](int64_t) { return 0.0f; }, [](int64_t) { return false; }, ColumnPicture::Selection{});
        ImGui::End();
    });
    ASSERT_EQ(freshTextures.made.size(), 1u);
    const FakeTextures::Texture& kept = textures.made.back();
    const FakeTextures::Texture& made = freshTextures.made.back();
    ASSERT_EQ(kept.width, made.width);
    auto row = [](const FakeTextures::Texture& t, int64_t column) {
        const int64_t m = ((column % t.height) + t.height) % t.height;
        return &t.pixels[static_cast<size_t>(m) * static_cast<size_t>(t.width)];
    };
    for (int64_t j = span.first; j < span.first + span.count; ++j)
        ASSERT_EQ(std::memcmp(row(kept, j), row(made, j), sizeof(ImU32) * static_cast<size_t>(kept.width)), 0) << "column " << j;
    app.waveTextures = nullptr;
}

}  // namespace
