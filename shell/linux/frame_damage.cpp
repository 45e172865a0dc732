// A frame's damage from its draw data, tile by tile (see frame_damage.h).
#include "shell/linux/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Finds which rectangles of the window differ from the frame before by hashing, for each tile, the
// triangles that can reach it, in drawing order. Next drives a frame: HashTiles fills the hashes
// and marks tiles whose texture content changed, a comparison with the previous hashes marks the
// rest, then CollectRects and MergeRects turn the marks into a few disjoint rectangles. TexelLog
// gathers texture changes between frames and hands them over through Take in the form Next
// expects, since new texels under unchanged geometry leave the hashes equal. Doubtful cases lean
// towards repainting.
constexpr uint64_t kSeed = 0x2545f4914f6cdd1dULL;

// Order matters: the same triangles drawn in another order blend to other pixels.
uint64_t Mix(uint64_t h, uint64_t v) {
    // Multiplying carries differences only towards the higher bits; the shift folds the high half
    // back down so that later rounds spread those as well.
    h = (h ^ v) * 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

// Compares exact bit patterns: 0.0 and -0.0 hash differently, which costs at most a needless
// repaint.
uint64_t Bits(float a, float b) {
    uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return static_cast<uint64_t>(x) << 32 | y;
}

uint64_t Bits(int a, int b) { return static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32 | static_cast<uint32_t>(b); }

// Starting from the command's hash ties each triangle to its scissor and texture, so a change in
// either damages the tiles the triangle reaches even when its vertices stay put.
uint64_t TriangleHash(const Triangle& t, uint64_t command) {
    uint64_t h = command;
    for (const ImDrawVert* v : t.v) {
        h = Mix(h, Bits(v->pos.x, v->pos.y));
        h = Mix(h, Bits(v->uv.x, v->uv.y));
        h = Mix(h, v->col);
    }
    return h;
}

// Texel coordinates (texels, not 0..1) at a pixel centre (x, y): u = u0 + ux x + uy y, likewise v.
struct TexelMap {
    double u0 = 0, ux = 0, uy = 0, v0 = 0, vx = 0, vy = 0;
    bool valid = false;  // false for a triangle of no area
};

// Solves the plane through the three corners for u and for v. With corners (0,0), (10,0), (0,10),
// u values 0, 1, 0 and a texture 100 texels wide, det is 100, ux is 10 and uy is 0, so the pixel
// centre at x = 0.5 samples texel coordinate 5.
TexelMap MapOf(const Triangle& t, const TexelChange& texture) {
    const ImDrawVert &a = *t.v[0], &b = *t.v[1], &c = *t.v[2];
    const double bx = b.pos.x - a.pos.x, by = b.pos.y - a.pos.y, cx = c.pos.x - a.pos.x, cy = c.pos.y - a.pos.y;
    const double det = bx * cy - cx * by;
    TexelMap m;
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return m;
    auto solve = [&](double fa, double fb, double fc, double size, double& f0, double& fx, double& fy) {
        const double db = (fb - fa) * size, dc = (fc - fa) * size;
        fx = (db * cy - dc * by) / det;
        fy = (dc * bx - db * cx) / det;
        f0 = fa * size - fx * a.pos.x - fy * a.pos.y;
    };
    solve(a.uv.x, b.uv.x, c.uv.x, texture.width, m.u0, m.ux, m.uy);
    solve(a.uv.y, b.uv.y, c.uv.y, texture.height, m.v0, m.vx, m.vy);
    // One infinite or NaN coefficient makes the whole sum non-finite, so a single test covers all
    // six.
    m.valid = std::isfinite(m.u0 + m.ux + m.uy + m.v0 + m.vx + m.vy);
    return m;
}

// Whether texels [lo, hi] along an axis of `size` texels, sampled nearest with the texture
// repeating or clamped to its edge (either may be set), meet the changed texels [from, to).
bool AxisMeets(double lo, double hi, int from, int to, int size) {
    if (from >= to || size <= 0) return false;
    constexpr double kFar = 1e15;
    // The clamp keeps the conversion to an integer defined; the extra texel on each side is slack
    // for rounding.
    const long long a = static_cast<long long>(std::clamp(std::floor(lo), -kFar, kFar)) - 1;
    const long long b = static_cast<long long>(std::clamp(std::floor(hi), -kFar, kFar)) + 1;
    const long long clampedA = std::clamp<long long>(a, 0, size - 1), clampedB = std::clamp<long long>(b, 0, size - 1);
    // First the clamped reading, where coordinates beyond an edge land on the edge texel; the
    // tests after it take the repeating one.
    if (clampedA < to && clampedB >= from) return true;
    if (b - a + 1 >= size) return true;
    // Shifts the range so that it starts inside the texture; its end may run past the edge, hence
    // the second comparison one size further on. With size 8, lo -1.5 and hi -0.5, a is -3 and b
    // is 0, giving 5 to 8: that meets changed texels [6, 7) directly and [0, 1) through the
    // shifted test.
    const long long start = ((a % size) + size) % size, end = start + (b - a);
    return (start < to && end >= from) || (start < to + size && end >= from + size);
}

// Whether the triangle, where it covers `box`, samples any of the changed texels.
bool Samples(const TexelMap& m, const PixelRect& box, const TexelChange& change) {
    // Without a usable map nothing rules the texels out, so the tile counts as damaged.
    if (!m.valid) return true;
    // The map is linear, so its extremes over the box lie at the four corner pixel centres. The
    // box may hold pixels outside the triangle, which can only widen the range.
    const double xs[2] = {box.x0 + 0.5, box.x1 - 0.5}, ys[2] = {box.y0 + 0.5, box.y1 - 0.5};
    double uLo = std::numeric_limits<double>::max(), uHi = -uLo, vLo = uLo, vHi = -uLo;
    for (double x : xs)
        for (double y : ys) {
            const double u = m.u0 + m.ux * x + m.uy * y, v = m.v0 + m.vx * x + m.vy * y;
            uLo = std::min(uLo, u), uHi = std::max(uHi, u), vLo = std::min(vLo, v), vHi = std::max(vHi, v);
        }
    return AxisMeets(uLo, uHi, change.texels.x0, change.texels.x1, change.width) &&
           AxisMeets(vLo, vHi, change.texels.y0, change.texels.y1, change.height);
}

// The result points into `changed`, so it holds only while that vector is left alone; null means
// no new texels for this texture.
const TexelChange* ChangeOf(ImTextureID texture, const std::vector<TexelChange>& changed) {
    for (const TexelChange& c : changed)
        if (c.texture == texture && !c.texels.Empty()) return &c;
    return nullptr;
}

bool SameColour(ImVec4 a, ImVec4 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Dropping an old entry first keeps one entry per id when an id is reused. The whole texture
// starts as changed, whatever was uploaded under that id before.
void TexelLog::Made(ImTextureID texture, int width, int height) {
    Freed(texture);
    textures_.push_back({texture, width, height, {0, 0, width, height}});
}

// Uploads between two calls of Take grow a single box, clipped to the texture; an id that was not
// announced through Made is ignored.
void TexelLog::Uploaded(ImTextureID texture, const PixelRect& texels) {
    for (TexelChange& t : textures_)
        if (t.texture == texture) t.texels = Union(t.texels, Intersect(texels, {0, 0, t.width, t.height}));
}

void TexelLog::Freed(ImTextureID texture) {
    textures_.erase(std::remove_if(textures_.begin(), textures_.end(),
                                   [&](const TexelChange& t) { return t.texture == texture; }),
                    textures_.end());
}

// Hands over the changes and resets them, so each is reported once. The entries stay for later
// uploads, and the returned list is overwritten by the next call.
const std::vector<TexelChange>& TexelLog::Take() {
    taken_.clear();
    for (TexelChange& t : textures_) {
        if (!t.texels.Empty()) taken_.push_back(t);
        t.texels = {};
    }
    return taken_;
}

const std::vector<PixelRect>& FrameDamage::Next(const ImDrawData& data, int width, int height, ImVec4 clear,
                                                const std::vector<TexelChange>& changed) {
    // Must be settled before HashTiles runs, which can still turn it on for a callback but never
    // off.
    whole_ = !known_ || width != width_ || height != height_ || !SameColour(clear, clear_) || data.DisplayPos.x != 0 ||
             data.DisplayPos.y != 0 || data.FramebufferScale.x != 1 || data.FramebufferScale.y != 1;
    width_ = width;
    height_ = height;
    clear_ = clear;
    // Rounds up so that a partial tile at the edge counts: a width of kTile + 1 gives two columns.
    cols_ = (std::max(width, 0) + kTile - 1) / kTile;
    rows_ = (std::max(height, 0) + kTile - 1) / kTile;
    // What a callback drew is in no tile: the frame after it is painted whole too.
    known_ = HashTiles(data, changed);

    rects_.clear();
    if (whole_) {
        if (width > 0 && height > 0) rects_.push_back({0, 0, width, height});
        return rects_;
    }
    // Without a whole repaint the size is unchanged, so both hash arrays have the same length. A
    // triangle that moved alters the tiles it left as well as those it reached.
    for (size_t i = 0; i < hashes_.size(); ++i) damaged_[i] |= hashes_[i] != previous_[i];
    CollectRects();
    MergeRects();
    // Tiles to pixels; the last row and column may reach past the framebuffer and are cut back to
    // it.
    for (PixelRect& r : rects_)
        r = Intersect({r.x0 * kTile, r.y0 * kTile, r.x1 * kTile, r.y1 * kTile}, {0, 0, width, height});
    return rects_;
}

bool FrameDamage::HashTiles(const ImDrawData& data, const std::vector<TexelChange>& changed) {
    // Runs even for a frame painted whole, so that the next one has hashes to compare with.
    // Swapping reuses the older array's storage.
    std::swap(previous_, hashes_);
    const size_t tiles = static_cast<size_t>(cols_) * rows_;
    hashes_.assign(tiles, kSeed);
    damaged_.assign(tiles, 0);
    bool followed = true;

    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                whole_ = true;  // it may draw anything
                followed = false;
                continue;
            }
            const PixelRect scissor = CommandScissor(cmd, data, width_, height_);
            if (scissor.Empty()) continue;
            const ImTextureID texture = cmd.GetTexID();
            const uint64_t command = Mix(Mix(Mix(kSeed, Bits(scissor.x0, scissor.y0)), Bits(scissor.x1, scissor.y1)),
                                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(texture)));
            const TexelChange* change = ChangeOf(texture, changed);
            for (unsigned t = 0; t < cmd.ElemCount / 3; ++t) {
                const Triangle tri = TriangleOf(list, cmd, t);
                const PixelRect box = TriangleBounds(*tri.v[0], *tri.v[1], *tri.v[2], scissor);
                if (box.Empty()) continue;
                const uint64_t h = TriangleHash(tri, command);
                // x1 and y1 are exclusive, hence the -1: a box ending exactly at kTile stays in
                // the first tile. The box lies inside the scissor, itself inside the framebuffer,
                // so the tile indices stay in range.
                const int tx0 = box.x0 / kTile, tx1 = (box.x1 - 1) / kTile;
                const int ty0 = box.y0 / kTile, ty1 = (box.y1 - 1) / kTile;
                const TexelMap map = change != nullptr ? MapOf(tri, *change) : TexelMap{};
                for (int ty = ty0; ty <= ty1; ++ty)
                    for (int tx = tx0; tx <= tx1; ++tx) {
                        const size_t i = static_cast<size_t>(ty) * cols_ + tx;
                        hashes_[i] = Mix(hashes_[i], h);
                        // The texel test is needed only for a changed texture and only until one
                        // triangle has marked the tile; the hash above must take in every triangle
                        // regardless.
                        if (change == nullptr || damaged_[i]) continue;
                        const PixelRect tile{tx * kTile, ty * kTile, (tx + 1) * kTile, (ty + 1) * kTile};
                        damaged_[i] = Samples(map, Intersect(tile, box), *change);
                    }
            }
        }
    }
    return followed;
}

// Runs of damaged tiles along each row, a run stacked onto the one above when both span the
// same columns; in tiles.
void FrameDamage::CollectRects() {
    for (int y = 0; y < rows_; ++y) {
        // Only rects from earlier rows can be stacked upon. Columns 2 to 4 damaged in rows 0 and 1
        // give {2, 0, 5, 1}, which then grows to {2, 0, 5, 2}.
        const size_t above = rects_.size();
        for (int x = 0; x < cols_;) {
            if (!damaged_[static_cast<size_t>(y) * cols_ + x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < cols_ && damaged_[static_cast<size_t>(y) * cols_ + x]) ++x;
            bool stacked = false;
            for (size_t i = 0; i < above && !stacked; ++i) {
                PixelRect& r = rects_[i];
                if (r.y1 == y && r.x0 == start && r.x1 == x) r.y1 = y + 1, stacked = true;
            }
            if (!stacked) rects_.push_back({start, y, x, y + 1});
        }
    }
}

// Down to kMostRects, joining the two whose box adds the least area; a box that meets others
// takes them in too, so the rects stay disjoint (a pixel painted twice would blend twice).
void FrameDamage::MergeRects() {
    // Damage scattered this widely (never seen from this UI) is painted as one box: joining pairs
    // costs the cube of the count.
    if (rects_.size() > static_cast<size_t>(kMostRects) * 8) {
        PixelRect all;
        for (const PixelRect& r : rects_) all = Union(all, r);
        rects_.assign(1, all);
    }
    while (rects_.size() > static_cast<size_t>(kMostRects)) {
        size_t bestA = 0, bestB = 1;
        long long bestCost = std::numeric_limits<long long>::max();
        for (size_t a = 0; a < rects_.size(); ++a)
            for (size_t b = a + 1; b < rects_.size(); ++b) {
                // The area the joined box would add: single tiles at columns 0 and 2 of one row
                // join into three tiles, a cost of 1.
                const long long cost = Union(rects_[a], rects_[b]).Area() - rects_[a].Area() - rects_[b].Area();
                if (cost < bestCost) bestCost = cost, bestA = a, bestB = b;
            }
        PixelRect joined = Union(rects_[bestA], rects_[bestB]);
        // bestB is the larger index, so erasing it first leaves bestA pointing at the right rect.
        rects_.erase(rects_.begin() + static_cast<long>(bestB));
        rects_.erase(rects_.begin() + static_cast<long>(bestA));
        // A grown box can meet rects already passed over, so the scan repeats until a pass takes
        // in nothing; each repeat follows at least one removal, so it ends.
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t i = 0; i < rects_.size();) {
                if (Overlap(joined, rects_[i])) {
                    joined = Union(joined, rects_[i]);
                    rects_.erase(rects_.begin() + static_cast<long>(i));
                    grew = true;
                } else {
                    ++i;
                }
            }
        }
        rects_.push_back(joined);
    }
}
