// The gap rule: a block is measured against the previous block's arrival, not against the frame
// count, so a backlog the server hands over late in one piece is no gap (its frames cover the
// time), while a stretch in which nothing was produced is.
#include "capture/recording_gaps.h"

void RecordingGaps::NoteArrival(int64_t frame, std::size_t frames, int rate, int64_t nowNanos) {
    const int64_t last = lastArrival_.load(std::memory_order_relaxed);
    if (last > 0 && rate > 0) {
        const int64_t blockNanos = static_cast<int64_t>(frames) * 1'000'000'000 / rate;
        const int64_t pause = nowNanos - blockNanos - last;
        if (pause > (breakPending_ ? kRestartNanos : kStallNanos)) {
            gaps_[next_] = RecordingGap{frame, static_cast<double>(pause) / 1e9};
            next_ = (next_ + 1) % kCapacity;
            if (count_ < kCapacity) ++count_;
            ++added_;
        }
    }
    breakPending_ = false;
    lastArrival_.store(nowNanos, std::memory_order_relaxed);
}

void RecordingGaps::Clear() {
    count_ = 0;
    next_ = 0;
    ++added_;  // what a reader copied before is no longer true either
    breakPending_ = false;
    lastArrival_.store(0, std::memory_order_relaxed);
}

void RecordingGaps::CopyInto(int64_t from, int64_t to, std::vector<RecordingGap>& out) const {
    out.clear();
    for (std::size_t i = 0; i < count_; ++i) {
        const RecordingGap& g = gaps_[(next_ + kCapacity - count_ + i) % kCapacity];
        if (g.frame >= from && g.frame < to) out.push_back(g);
    }
}
