// Painting the columns' picture: each slot's row laid from the very rectangles the rect path
// draws, in floating point and stored in straight alpha, so the renderer's normal blending shows
// what the rectangles would; and the texture kept in step with the image's size.
#include "app/wave_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/palette.h"

int LaneRects(const ColumnStats& c, const LaneGeometry& lane, bool selected, LaneRect out[4]) {
    using namespace palette::wave_area;
    int n = 0;
    float yTop = lane.yMid - std::clamp(c.vmax, -1.05f, 1.05f) * lane.amp;
    float yBot = lane.yMid - std::clamp(c.vmin, -1.05f, 1.05f) * lane.amp;
    if (yBot - yTop < 1.0f) {  // silence still shows as a one-point line
        yTop -= 0.5f;
        yBot += 0.5f;
    }
    out[n++] = {yTop, yBot, selected ? kEnvelopeSelected : kEnvelope};

    // The core never reaches beyond the column's own peak magnitude, nor beyond its lane: a huge
    // finite sample (1e37) would otherwise overflow the height to infinity.
    const float h = std::min(std::min(std::max(-c.vmin, c.vmax), c.rms) * lane.amp, lane.q);
    if (h > 0.5f) out[n++] = {lane.yMid - h, lane.yMid + h, selected ? kRmsCoreSelected : kRmsCore};

    const float laneTop = lane.yMid - lane.q;
    const float laneBottom = lane.yMid + lane.q;
    if (c.vmax >= 0.999f) out[n++] = {laneTop, laneTop + 3.0f * lane.s, kClipMarker};
    if (c.vmin <= -0.999f) out[n++] = {laneBottom - 3.0f * lane.s, laneBottom, kClipMarker};
    return n;
}

bool WaveImage::Layout::operator==(const Layout& o) const {
    auto same = [](const LaneGeometry& a, const LaneGeometry& b) {
        return a.yMid == b.yMid && a.q == b.q && a.amp == b.amp && a.s == b.s;
    };
    return top == o.top && height == o.height && same(lanes[0], o.lanes[0]) && same(lanes[1], o.lanes[1]);
}

void WaveImage::Prepare(int slots, const Layout& layout) {
    slots = std::max(slots, 1);
    if (slots == slots_ && layout == layout_) return;
    slots_ = slots;
    layout_ = layout;
    layout_.height = std::max(layout_.height, 1);
    pixels_.assign(static_cast<std::size_t>(slots_) * layout_.height, 0);
    shown_.assign(static_cast<std::size_t>(slots_), Shown{});
    groups_.assign(static_cast<std::size_t>((slots_ + kGroupSlots - 1) / kGroupSlots), Group{});
    painted_.clear();
    ++generation_;
}

void WaveImage::Invalidate() {
    for (Shown& s : shown_) s.valid = false;
    ++generation_;
}

int WaveImage::SlotOf(int64_t column) const {
    const int64_t m = column % slots_;
    return static_cast<int>(m < 0 ? m + slots_ : m);
}

void WaveImage::Set(int64_t column, const ColumnPair& c, bool selected) {
    const int slot = SlotOf(column);
    Shown& shown = shown_[static_cast<std::size_t>(slot)];
    // Compared bit for bit: a column of NaN statistics is painted once, not every frame.
    if (shown.valid && shown.column == column && shown.selected == selected &&
        std::memcmp(&shown.stats, &c, sizeof c) == 0)
        return;
    shown.column = column;
    shown.stats = c;
    shown.selected = selected;
    shown.valid = true;
    Paint(slot, c, selected, shown.rows);
    groups_[static_cast<std::size_t>(slot / kGroupSlots)].stale = true;
    painted_.push_back(slot);
}

// Each band covers the rows whose centre lies in (top, bottom] (the rasteriser's rule for the
// rectangles, ties included) and is laid over what is below it as the renderer blends (source
// alpha over). The bands are laid in floating point and the result kept in straight alpha, so that
// the renderer's own blending of the texture gives the colour the rectangles would have given.
void WaveImage::Paint(int slot, const ColumnPair& c, bool selected, int rows[2][2]) {
    const int height = layout_.height;
    mix_.assign(static_cast<std::size_t>(height) * 4, 0.0f);  // premultiplied red, green, blue; alpha
    for (int lane = 0; lane < 2; ++lane) {
        rows[lane][0] = height;
        rows[lane][1] = 0;
        LaneRect rects[4];
        const int n = LaneRects(lane == 0 ? c.left : c.right, layout_.lanes[lane], selected, rects);
        for (int k = 0; k < n; ++k) {
            const LaneRect& r = rects[k];
            // Rows y with top < y + 0.5 <= bottom, counted from the image's top.
            const int from = std::max(0, static_cast<int>(std::floor(r.top - 0.5f)) + 1 - layout_.top);
            const int to = std::min(height, static_cast<int>(std::floor(r.bottom - 0.5f)) + 1 - layout_.top);
            if (from < to) {
                rows[lane][0] = std::min(rows[lane][0], from);
                rows[lane][1] = std::max(rows[lane][1], to);
            }
            const float a = static_cast<float>((r.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
            const float src[3] = {static_cast<float>((r.col >> IM_COL32_R_SHIFT) & 0xFF) * a,
                                  static_cast<float>((r.col >> IM_COL32_G_SHIFT) & 0xFF) * a,
                                  static_cast<float>((r.col >> IM_COL32_B_SHIFT) & 0xFF) * a};
            for (int y = from; y < to; ++y) {
                float* m = &mix_[static_cast<std::size_t>(y) * 4];
                for (int ch = 0; ch < 3; ++ch) m[ch] = src[ch] + m[ch] * (1.0f - a);
                m[3] = a + m[3] * (1.0f - a);
            }
        }
    }
    // The bands make long runs of equal rows: a row like the one above it takes its pixel.
    ImU32* row = &pixels_[static_cast<std::size_t>(slot) * height];
    const float* previous = nullptr;
    for (int y = 0; y < height; ++y) {
        const float* m = &mix_[static_cast<std::size_t>(y) * 4];
        if (previous != nullptr && std::memcmp(m, previous, 4 * sizeof(float)) == 0) {
            row[y] = row[y - 1];
            continue;
        }
        previous = m;
        if (m[3] <= 0.0f) {
            row[y] = 0;
            continue;
        }
        auto channel = [&](float v) { return static_cast<ImU32>(std::clamp(std::lround(v), 0L, 255L)); };
        row[y] = (channel(m[0] / m[3]) << IM_COL32_R_SHIFT) | (channel(m[1] / m[3]) << IM_COL32_G_SHIFT) |
                 (channel(m[2] / m[3]) << IM_COL32_B_SHIFT) | (channel(m[3] * 255.0f) << IM_COL32_A_SHIFT);
    }
}

void WaveImage::PaintedRows(int64_t first, int64_t count, int from[2], int to[2]) const {
    for (int lane = 0; lane < 2; ++lane) {
        from[lane] = layout_.height;
        to[lane] = 0;
    }
    auto take = [&](const int (&rows)[2][2]) {
        for (int lane = 0; lane < 2; ++lane) {
            from[lane] = std::min(from[lane], rows[lane][0]);
            to[lane] = std::max(to[lane], rows[lane][1]);
        }
    };
    // Slots [a, b): each group of kGroupSlots wholly inside from its kept union, the ends slot
    // by slot. The slots run in at most two such stretches (the ring wraps once).
    auto stretch = [&](int a, int b) {
        while (a < b) {
            const int g = a / kGroupSlots;
            if (a % kGroupSlots == 0 && a + kGroupSlots <= b) {
                take(GroupRows(g));
                a += kGroupSlots;
            } else {
                take(shown_[static_cast<std::size_t>(a)].rows);
                ++a;
            }
        }
    };
    const int slot = SlotOf(first);
    const int n = static_cast<int>(std::min<int64_t>(count, slots_));
    const int run = std::min(n, slots_ - slot);
    stretch(slot, slot + run);
    stretch(0, n - run);
    for (int lane = 0; lane < 2; ++lane)
        if (from[lane] >= to[lane]) from[lane] = to[lane] = 0;
}

const int (&WaveImage::GroupRows(int group) const)[2][2] {
    Group& g = groups_[static_cast<std::size_t>(group)];
    if (g.stale) {
        for (int lane = 0; lane < 2; ++lane) {
            g.rows[lane][0] = layout_.height;
            g.rows[lane][1] = 0;
        }
        for (int i = group * kGroupSlots; i < (group + 1) * kGroupSlots; ++i) {
            const Shown& shown = shown_[static_cast<std::size_t>(i)];
            for (int lane = 0; lane < 2; ++lane) {
                g.rows[lane][0] = std::min(g.rows[lane][0], shown.rows[lane][0]);
                g.rows[lane][1] = std::max(g.rows[lane][1], shown.rows[lane][1]);
            }
        }
        g.stale = false;
    }
    return g.rows;
}

const std::vector<std::pair<int, int>>& WaveImage::TakePainted() {
    runs_.clear();
    std::sort(painted_.begin(), painted_.end());
    for (int slot : painted_) {
        if (!runs_.empty() && runs_.back().first + runs_.back().second == slot)
            ++runs_.back().second;
        else if (runs_.empty() || runs_.back().first + runs_.back().second < slot)
            runs_.emplace_back(slot, 1);
    }
    painted_.clear();
    return runs_;
}

ImTextureID WaveTexture::Ready(WaveTextureHost& host, WaveImage& image) {
    if (texture_ != nullptr && width_ == image.Height() && height_ == image.Slots()) return texture_;
    Release(host);
    texture_ = host.Make(image.Height(), image.Slots());
    if (texture_ == nullptr) return nullptr;
    width_ = image.Height();
    height_ = image.Slots();
    image.Invalidate();  // a new texture holds nothing yet
    return texture_;
}

void WaveTexture::Upload(WaveTextureHost& host, WaveImage& image) {
    for (const auto& [first, count] : image.TakePainted())
        if (texture_ != nullptr) host.Upload(texture_, width_, first, count, image.Row(first));
}

void WaveTexture::Release(WaveTextureHost& host) {
    if (texture_ != nullptr) host.Free(texture_);
    texture_ = nullptr;
    width_ = height_ = 0;
}
