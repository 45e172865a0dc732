// The readers of the history (see history_reader.h). Statistics over floats go straight to
// ScanColumn, so a history the ring holds whole is drawn exactly as before the store existed.
#include "capture/history_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/flac_block.h"
#include "audio/wav_writer.h"

namespace {

constexpr int64_t kBlock = HistoryStore::kBlockFrames;
constexpr int64_t kSummary = HistoryStore::kSummaryFrames;
constexpr int64_t kCoarse = HistoryStore::kCoarseFrames;
constexpr int64_t kPerCoarse = kCoarse / kSummary;
// Below this many frames a stored stretch is decoded and scanned rather than summarised.
constexpr int64_t kScanBelow = 4 * kSummary;
// The largest positive 24-bit value, 2^23 - 1, so that a stored 8388607 reads as 1.0.
constexpr float kFullScale = 8388607.0f;

// Statistics gathered part by part: the extremes, and the squares weighted by their frames.
struct Gathered {
    float vmin = std::numeric_limits<float>::infinity();
    float vmax = -std::numeric_limits<float>::infinity();
    double sumsq = 0.0;
    int64_t frames = 0;

    void Add(const ColumnStats& s, int64_t n) {
        // An empty part must leave the extremes alone: its zeros would pull a stretch lying wholly
        // above 0 down to it.
        if (n <= 0) return;
        vmin = std::min(vmin, s.vmin);
        vmax = std::max(vmax, s.vmax);
        sumsq += static_cast<double>(s.rms) * static_cast<double>(s.rms) * static_cast<double>(n);
        frames += n;
    }
    // Frames nothing holds: silence.
    void AddSilence(int64_t n) { Add(ColumnStats{}, n); }
    ColumnStats Result() const {
        if (frames <= 0) return {};
        return {vmin, vmax, static_cast<float>(std::sqrt(sumsq / static_cast<double>(frames)))};
    }
};

using Blocks = std::vector<std::shared_ptr<const StoredBlock>>;

// The first of the blocks (oldest first) that ends after frame `a`: a frozen hour holds
// thousands, and a column reads one or two of them.
Blocks::const_iterator FirstEndingAfter(const Blocks& blocks, int64_t a) {
    // A binary search, so the blocks must be sorted by first frame. A block's end is exclusive, so
    // one ending exactly at `a` is passed over and one holding `a` is found.
    return std::partition_point(blocks.begin(), blocks.end(),
                                [a](const std::shared_ptr<const StoredBlock>& b) { return b->first + kBlock <= a; });
}

void Zero(float* p, int64_t n) {
    if (n > 0) std::fill_n(p, n, 0.0f);
}

}  // namespace

// Rebuilds the sums from whatever Stats gives: an RMS of 0.5 over 400 frames becomes 0.25 * 400 =
// 100. Every frame is counted as finite, since Stats does not tell how many were skipped.
void HistorySource::Sums(int64_t a, int64_t b, ColumnSums out[2]) {
    ColumnStats stats[2];
    Stats(a, b, stats);
    for (int c = 0; c < 2; ++c) {
        const int64_t n = std::max<int64_t>(b - a, 0);
        out[c] = {stats[c].vmin, stats[c].vmax,
                  static_cast<double>(stats[c].rms) * static_cast<double>(stats[c].rms) * static_cast<double>(n), n};
    }
}

// The pointer stays good only while the block's entry is kept, so callers use it at once and do
// not store it. Both channels are decoded together, which makes asking for the second one a mere
// lookup.
const int32_t* HistorySource::Decoded(const std::shared_ptr<const StoredBlock>& block, int channel) {
    for (DecodedBlock& d : decoded_) {
        // Comparing pointers is enough: the entry holds a reference, so the address cannot be
        // taken by another block meanwhile.
        if (d.block == block) {
            d.used = ++uses_;
            return d.values[channel].data();
        }
    }
    if (decoded_.size() < kDecodedKept) decoded_.emplace_back();
    // A fresh entry has used == 0, below any number handed out by ++uses_, so it is the one picked
    // here. Once kDecodedKept entries exist, the pick is the least recently used one, whose
    // vectors are filled anew.
    DecodedBlock& d = *std::min_element(decoded_.begin(), decoded_.end(),
                                        [](const DecodedBlock& x, const DecodedBlock& y) { return x.used < y.used; });
    d.block = block;
    d.used = ++uses_;
    for (std::vector<int32_t>& v : d.values) v.assign(static_cast<std::size_t>(kBlock), 0);
    if (!block->silent && !kelp_audio::DecodeFlacBlock(block->flac.data(), block->flac.size(), kBlock,
                                                       d.values[0].data(), d.values[1].data())) {
        // Whatever a failed decode may have written is wiped, so the block reads as silence. The
        // entry is kept all the same, and the decode is not tried again while it lasts.
        for (std::vector<int32_t>& v : d.values) std::fill(v.begin(), v.end(), 0);
    }
    return d.values[channel].data();
}

void HistorySource::ReadStoredPcm24(const std::vector<std::shared_ptr<const StoredBlock>>& blocks, int64_t at,
                                    int64_t n, int32_t* left, int32_t* right) {
    std::fill_n(left, n, 0);
    std::fill_n(right, n, 0);
    // Starts at the first block reaching past `at` and stops at the first one beginning at or
    // after the end, relying on the blocks' order. Gaps between blocks keep the zeros filled in
    // above.
    for (auto it = FirstEndingAfter(blocks, at); it != blocks.end() && (*it)->first < at + n; ++it) {
        const std::shared_ptr<const StoredBlock>& block = *it;
        const int64_t a = std::max(at, block->first);
        const int64_t b = std::min(at + n, block->first + kBlock);
        if (a >= b) continue;
        const int32_t* l = Decoded(block, 0);
        const int32_t* r = Decoded(block, 1);
        std::memcpy(left + (a - at), l + (a - block->first), sizeof(int32_t) * static_cast<std::size_t>(b - a));
        std::memcpy(right + (a - at), r + (a - block->first), sizeof(int32_t) * static_cast<std::size_t>(b - a));
    }
}

void HistorySource::ReadStoredFloat(const std::vector<std::shared_ptr<const StoredBlock>>& blocks, int64_t at,
                                    int64_t n, float* left, float* right) {
    Zero(left, n);
    Zero(right, n);
    for (auto it = FirstEndingAfter(blocks, at); it != blocks.end() && (*it)->first < at + n; ++it) {
        const std::shared_ptr<const StoredBlock>& block = *it;
        const int64_t a = std::max(at, block->first);
        const int64_t b = std::min(at + n, block->first + kBlock);
        // The output is already zero, so a silent block needs no decoding and pushes no other
        // block out of the kept ones.
        if (a >= b || block->silent) continue;
        for (int c = 0; c < 2; ++c) {
            const int32_t* v = Decoded(block, c) + (a - block->first);
            float* out = (c == 0 ? left : right) + (a - at);
            for (int64_t i = 0; i < b - a; ++i) out[i] = static_cast<float>(v[i]) / kFullScale;
        }
    }
}

void HistorySource::StoredStats(const std::vector<std::shared_ptr<const StoredBlock>>& blocks, int64_t a, int64_t b,
                                ColumnStats out[2]) {
    // Rounding both ends out can take in nearly two summaries' worth of neighbouring frames, which
    // would weigh heavily on a stretch shorter than four. Such a stretch is decoded instead,
    // unless RoughStats asked for the summaries.
    if (b - a < kScanBelow && !rough_) {
        for (std::vector<float>& s : scratch_)
            if (static_cast<int64_t>(s.size()) < b - a) s.resize(static_cast<std::size_t>(b - a));
        ReadStoredFloat(blocks, a, b - a, scratch_[0].data(), scratch_[1].data());
        out[0] = ScanColumn(scratch_[0].data(), b - a);
        out[1] = ScanColumn(scratch_[1].data(), b - a);
        return;
    }
    Gathered lanes[2];
    int64_t covered = a;  // frames before this are accounted for
    for (auto it = FirstEndingAfter(blocks, a); it != blocks.end() && (*it)->first < b; ++it) {
        const std::shared_ptr<const StoredBlock>& block = *it;
        const int64_t from = std::max(a, block->first);
        const int64_t to = std::min(b, block->first + kBlock);
        if (from >= to) continue;
        // Where blocks adjoin, the difference is 0 and Add ignores it; only a real gap counts as
        // silence.
        for (Gathered& g : lanes) g.AddSilence(from - covered);  // frames no block holds
        covered = to;
        for (int c = 0; c < 2; ++c) {
            // Statistics of the whole block serve when all of it is wanted, and for any part of a
            // silent one, weighted by just the frames asked for.
            if (block->silent || (from == block->first && to == block->first + kBlock)) {
                lanes[c].Add(block->whole[c], to - from);
                continue;
            }
            // Whole summaries, the stretch's ends rounded out to them; sixteen at a time where a
            // coarse one holds them all.
            const int64_t i0 = (from - block->first) / kSummary;
            // The start rounds down and the end up. Counted in summaries, a stretch from 2.5 to
            // 40.2 gives i0 = 2 and i1 = 41: summaries 2 to 15 are added singly, 16 to 31 as
            // coarse entry 1, and 32 to 40 singly again.
            const int64_t i1 = (to - block->first + kSummary - 1) / kSummary;
            for (int64_t i = i0; i < i1;) {
                if (i % kPerCoarse == 0 && i + kPerCoarse <= i1) {
                    // The weight is the full length of the summary, even where it reaches past the
                    // stretch. The lane's frame count may then exceed b - a, but Result divides by
                    // that same count, so the RMS remains a proper mean.
                    lanes[c].Add(block->coarse[c][static_cast<std::size_t>(i / kPerCoarse)], kCoarse);
                    i += kPerCoarse;
                } else {
                    lanes[c].Add(block->summary[c][static_cast<std::size_t>(i)], kSummary);
                    ++i;
                }
            }
        }
    }
    for (Gathered& g : lanes) g.AddSilence(b - covered);
    out[0] = lanes[0].Result();
    out[1] = lanes[1].Result();
}

// --- The frozen history.

std::shared_ptr<HistorySnapshot> HistorySnapshot::Take(CaptureRing& ring, const HistoryStore& store, int64_t from,
                                                       int64_t to) {
    auto snapshot = std::make_shared<HistorySnapshot>();
    snapshot->from_ = from;
    // A reversed range becomes an empty one at `from`, which keeps the bounds of the clamp below
    // in order.
    snapshot->to_ = std::max(from, to);
    {
        // One lock covers the counters and the copy, so that the frame numbers worked out here
        // belong to the samples copied.
        std::lock_guard<std::mutex> lock(ring.mutex);
        const int64_t capacity = ring.buffer.left.count;
        const int64_t total = ring.totalFrames;
        const int64_t oldest = total - capacity;
        snapshot->rate_ = ring.sampleRate;
        // The ring holds the last `capacity` frame numbers, so `oldest` is negative until that
        // many have been recorded. Floats begin there or at from_, whichever is later; if the
        // whole range has left the ring, floatFrom_ equals to_ and no floats are taken.
        snapshot->floatFrom_ = std::clamp(oldest, snapshot->from_, snapshot->to_);
        const int64_t n = snapshot->to_ - snapshot->floatFrom_;
        auto floats = std::make_shared<kelp_audio::TStereoSampleT<float>>();
        // If the allocation fails, floats_ stays null; the readers check for that and leave those
        // frames at zero.
        if (n > 0 && floats->Alloc(static_cast<long>(n))) {
            floats->left.sampleRate = floats->right.sampleRate = ring.sampleRate;
            // The range may end beyond the newest frame, and the copy below does not reach that
            // tail.
            Zero(floats->left.data, n);
            Zero(floats->right.data, n);
            const int64_t held = std::min(snapshot->to_, total) - snapshot->floatFrom_;
            if (held > 0 && capacity > 0) {
                // The oldest frame sits at writePos. With capacity 400, total 1000 and writePos
                // 200, frames 600 to 899 start at slot 200: run is 200 up to the ring's end, and
                // the other 100 come from its beginning.
                const int64_t slot = (ring.writePos + (snapshot->floatFrom_ - oldest)) % capacity;
                const int64_t run = std::min(held, capacity - slot);
                for (int c = 0; c < 2; ++c) {
                    const float* src = c == 0 ? ring.buffer.left.data : ring.buffer.right.data;
                    float* out = c == 0 ? floats->left.data : floats->right.data;
                    std::memcpy(out, src + slot, sizeof(float) * static_cast<std::size_t>(run));
                    std::memcpy(out + run, src, sizeof(float) * static_cast<std::size_t>(held - run));
                }
            }
            snapshot->floats_ = std::move(floats);
        }
    }
    // Blocks are needed only for frames before the floats; a range the ring holds whole keeps
    // none.
    if (snapshot->floatFrom_ > snapshot->from_) snapshot->blocks_ = store.Blocks(snapshot->from_, snapshot->floatFrom_);
    return snapshot;
}

// Built field by field instead of copying the object, so the base's decoded blocks and scratch
// buffers, which readers change as they go, start empty in the new one.
std::shared_ptr<HistorySnapshot> HistorySnapshot::Share() const {
    auto share = std::make_shared<HistorySnapshot>();
    share->from_ = from_;
    share->to_ = to_;
    share->rate_ = rate_;
    share->floatFrom_ = floatFrom_;
    share->floats_ = floats_;
    share->blocks_ = blocks_;
    return share;
}

// Splits the request at floatFrom_: blocks before it, floats from it on. With from_ 100,
// floatFrom_ 600 and to_ 900, reading 400 frames at 550 takes 50 from blocks and 300 from floats,
// and leaves the last 50 at zero.
void HistorySnapshot::ReadFloat(int64_t at, int64_t n, float* left, float* right) {
    Zero(left, n);
    Zero(right, n);
    const int64_t a = std::max(at, from_);
    // The inner max keeps the clamp's bounds in order when the request ends before from_; split
    // then equals a, and neither part below copies anything.
    const int64_t split = std::clamp(floatFrom_, a, std::max(a, at + n));
    if (split > a) ReadStoredFloat(blocks_, a, split - a, left + (a - at), right + (a - at));
    const int64_t b = std::min(at + n, to_);
    if (b > split && floats_) {
        std::memcpy(left + (split - at), floats_->left.data + (split - floatFrom_), sizeof(float) * static_cast<std::size_t>(b - split));
        std::memcpy(right + (split - at), floats_->right.data + (split - floatFrom_), sizeof(float) * static_cast<std::size_t>(b - split));
    }
}

void HistorySnapshot::ReadPcm24(int64_t at, int64_t n, int32_t* left, int32_t* right) {
    std::fill_n(left, n, 0);
    std::fill_n(right, n, 0);
    const int64_t a = std::max(at, from_);
    const int64_t split = std::clamp(floatFrom_, a, std::max(a, at + n));
    // Stored values are handed on as the integers they are; only the ring's floats go through the
    // conversion, so nothing stored is turned to float and rounded a second time.
    if (split > a) ReadStoredPcm24(blocks_, a, split - a, left + (a - at), right + (a - at));
    const int64_t b = std::min(at + n, to_);
    if (b > split && floats_) {
        kelp_audio::wav_detail::ToPcm24Run(floats_->left.data + (split - floatFrom_), left + (split - at), b - split);
        kelp_audio::wav_detail::ToPcm24Run(floats_->right.data + (split - floatFrom_), right + (split - at), b - split);
    }
}

int32_t HistorySnapshot::Peak24(int64_t a, int64_t b) {
    a = std::max(a, from_);
    b = std::min(b, to_);
    if (b <= a) return 0;
    // Floats and summaries give the largest float magnitude, which quantises to the largest
    // 24-bit one (the conversion is monotonic); frames read as 24-bit values count as they are.
    // A NaN compares false and is passed over, as its 24-bit value is 0.
    float floatPeak = 0.0f;
    int32_t peak = 0;
    auto take = [&](float v) {
        if (std::fabs(v) > floatPeak) floatPeak = std::fabs(v);
    };
    const int64_t split = std::clamp(floatFrom_, a, b);
    if (b > split && floats_) {
        for (int64_t f = split; f < b; ++f) {
            take(floats_->left.data[f - floatFrom_]);
            take(floats_->right.data[f - floatFrom_]);
        }
    }
    std::vector<int32_t> edge[2];
    // Reads the exact values of a piece no whole summary covers. Using the summary there could
    // report a peak from frames outside [a, b).
    auto readEdge = [&](int64_t from, int64_t to) {
        if (to <= from) return;
        for (std::vector<int32_t>& e : edge) e.resize(static_cast<std::size_t>(to - from));
        ReadStoredPcm24(blocks_, from, to - from, edge[0].data(), edge[1].data());
        for (const std::vector<int32_t>& e : edge)
            for (const int32_t v : e) peak = std::max(peak, v < 0 ? -v : v);
    };
    for (auto it = FirstEndingAfter(blocks_, a); it != blocks_.end() && (*it)->first < split; ++it) {
        const StoredBlock& block = **it;
        if (block.silent) continue;
        const int64_t from = std::max(a, block.first);
        const int64_t to = std::min(split, block.first + kBlock);
        // Whole summaries inside [from, to); the frames before and after them read.
        const int64_t s0 = (from - block.first + kSummary - 1) / kSummary;
        // Unlike in StoredStats, the start rounds up and the end down. Counted in summaries, 2.5
        // to 5.25 gives s0 = 3 and s1 = 5: summaries 3 and 4 are used, and 2.5 to 3 and 5 to 5.25
        // are read.
        const int64_t s1 = (to - block.first) / kSummary;
        // A piece lying inside one summary, say 2.25 to 2.75, gives s0 = 3 and s1 = 2. The edge
        // reads below would then run past both of its ends, so it is read directly.
        if (s1 <= s0) {
            readEdge(from, to);
            continue;
        }
        readEdge(from, block.first + s0 * kSummary);
        for (int c = 0; c < 2; ++c) {
            for (int64_t i = s0; i < s1; ++i) {
                // Both extremes count, since the largest magnitude may be a negative sample.
                take(block.summary[c][static_cast<std::size_t>(i)].vmax);
                take(block.summary[c][static_cast<std::size_t>(i)].vmin);
            }
        }
        readEdge(block.first + s1 * kSummary, to);
    }
    int32_t fromFloats = 0;
    // The same conversion as in ReadPcm24, so that the float peak is rounded just as the frames
    // themselves are.
    kelp_audio::wav_detail::ToPcm24Run(&floatPeak, &fromFloats, 1);
    return std::max(peak, fromFloats);
}

void HistorySnapshot::Stats(int64_t a, int64_t b, ColumnStats out[2]) {
    // The common case, a stretch of floats, exactly as the drawing always scanned it.
    if (a >= floatFrom_ && b <= to_ && floats_) {
        out[0] = ScanColumn(floats_->left.data + (a - floatFrom_), b - a);
        out[1] = ScanColumn(floats_->right.data + (a - floatFrom_), b - a);
        return;
    }
    Gathered lanes[2];
    const int64_t split = std::clamp(floatFrom_, a, b);
    if (split > a) {
        ColumnStats stored[2];
        StoredStats(blocks_, a, split, stored);
        for (int c = 0; c < 2; ++c) lanes[c].Add(stored[c], split - a);
    }
    // Keeps the float part within the stretch: a stretch wholly past to_ gives end == split, and
    // no float is touched.
    const int64_t end = std::clamp(to_, split, b);
    if (end > split && floats_) {
        lanes[0].Add(ScanColumn(floats_->left.data + (split - floatFrom_), end - split), end - split);
        lanes[1].Add(ScanColumn(floats_->right.data + (split - floatFrom_), end - split), end - split);
    }
    // Frames past to_ take part as zeros: they lower the RMS and draw the extremes towards 0.
    for (Gathered& g : lanes) g.AddSilence(b - std::max(end, split));
    out[0] = lanes[0].Result();
    out[1] = lanes[1].Result();
}

// --- The live history.

void LiveHistory::Sums(int64_t a, int64_t b, ColumnSums out[2]) {
    int64_t oldest = 0;
    {
        std::lock_guard<std::mutex> lock(ring_.mutex);
        oldest = ring_.totalFrames - ring_.buffer.left.count;
    }
    // Exact sums need every frame as a float. A stretch reaching back before the ring, even by one
    // frame, goes through the base method and Stats; so does an empty one, for which Stats gives
    // zeros.
    if (a < oldest || b <= a) {
        HistorySource::Sums(a, b, out);
        return;
    }
    const int64_t n = b - a;
    for (std::vector<float>& s : scratch_)
        if (static_cast<int64_t>(s.size()) < n) s.resize(static_cast<std::size_t>(n));
    // scratch_ still holds samples of earlier calls. The lock was released after `oldest` was
    // read, so frames may leave the ring before FromRing takes it again, and b may lie past the
    // newest frame; both must read as silence.
    Zero(scratch_[0].data(), n);
    Zero(scratch_[1].data(), n);
    FromRing(a, n, scratch_[0].data(), scratch_[1].data());
    out[0] = SumColumn(scratch_[0].data(), n);
    out[1] = SumColumn(scratch_[1].data(), n);
}

int32_t LiveHistory::Rate() const {
    std::lock_guard<std::mutex> lock(ring_.mutex);
    return ring_.sampleRate;
}

// The result tells the caller where the ring's part starts. With total 1000 and capacity 400,
// asking for 200 frames at 500 copies 600 to 699 to offset 100 and returns 600. The caller must
// have zeroed the buffers, as the rest is left untouched.
int64_t LiveHistory::FromRing(int64_t at, int64_t n, float* left, float* right) {
    std::lock_guard<std::mutex> lock(ring_.mutex);
    const int64_t capacity = ring_.buffer.left.count;
    const int64_t total = ring_.totalFrames;
    const int64_t oldest = total - capacity;
    const int64_t a = std::clamp(oldest, at, at + n);
    const int64_t b = std::clamp(total, a, at + n);
    // Returning `a` with nothing copied still tells the cases apart: `at + n` when all of it has
    // fallen out of the ring, `at` when it lies past the newest frame.
    if (capacity <= 0 || b <= a) return a;
    const int64_t slot = (ring_.writePos + (a - oldest)) % capacity;
    const int64_t run = std::min(b - a, capacity - slot);
    for (int c = 0; c < 2; ++c) {
        const float* src = c == 0 ? ring_.buffer.left.data : ring_.buffer.right.data;
        float* out = (c == 0 ? left : right) + (a - at);
        std::memcpy(out, src + slot, sizeof(float) * static_cast<std::size_t>(run));
        // The part that wraps to the ring's beginning; its length is 0 when the stretch fits
        // before the end.
        std::memcpy(out + run, src, sizeof(float) * static_cast<std::size_t>(b - a - run));
    }
    return a;
}

void LiveHistory::ReadFloat(int64_t at, int64_t n, float* left, float* right) {
    Zero(left, n);
    Zero(right, n);
    // The ring is read before the store: what it returns fixes exactly which frames are left for
    // the blocks. Asked the other way round, frames could leave the ring between the two reads and
    // be found in neither.
    const int64_t held = FromRing(at, n, left, right);
    if (held > at) {
        store_.Blocks(at, held, blocks_);
        // Only the first held - at frames are zeroed and filled here, so the ring's samples behind
        // them stay.
        ReadStoredFloat(blocks_, at, held - at, left, right);
    }
}

void LiveHistory::Stats(int64_t a, int64_t b, ColumnStats out[2]) {
    if (b <= a) {
        out[0] = out[1] = ColumnStats{};
        return;
    }
    int64_t oldest = 0;
    {
        // The lock is held just long enough to read the counters; the blocks and scans below run
        // without it.
        std::lock_guard<std::mutex> lock(ring_.mutex);
        oldest = ring_.totalFrames - ring_.buffer.left.count;
    }
    // Floats only for what the ring holds: a column of an hour's history reads no frame.
    const int64_t split = std::clamp(oldest, a, b);
    Gathered lanes[2];
    if (split > a) {
        ColumnStats stored[2];
        store_.Blocks(a, split, blocks_);
        StoredStats(blocks_, a, split, stored);
        for (int c = 0; c < 2; ++c) lanes[c].Add(stored[c], split - a);
    }
    if (b > split) {
        const int64_t n = b - split;
        for (std::vector<float>& s : scratch_)
            if (static_cast<int64_t>(s.size()) < n) s.resize(static_cast<std::size_t>(n));
        // Needed for the same reason as in Sums: FromRing fills only what the ring still holds
        // when it takes the lock.
        Zero(scratch_[0].data(), n);
        Zero(scratch_[1].data(), n);
        FromRing(split, n, scratch_[0].data(), scratch_[1].data());
        const ColumnStats left = ScanColumn(scratch_[0].data(), n);
        const ColumnStats right = ScanColumn(scratch_[1].data(), n);
        if (split == a) {
            // All in the ring: the floats as they were always drawn.
            out[0] = left;
            out[1] = right;
            return;
        }
        // Weighted by frames, the float part joins the stored one: 300 stored frames and 100 from
        // the ring count three to one in the RMS.
        lanes[0].Add(left, n);
        lanes[1].Add(right, n);
    }
    out[0] = lanes[0].Result();
    out[1] = lanes[1].Result();
}
