// The gap rule: wall-clock time against the audio delivered for it. A block that arrives after a
// pause opens a possible gap; the blocks that follow within kSettleNanos may cover the time (a
// backlog handed over late, a sink rendering what it missed), and only what they leave uncovered is
// a gap. Measuring the pause alone would mark a gap before every late backlog.
#include "capture/recording_gaps.h"

void RecordingGaps::NoteArrival(int64_t frame, std::size_t frames, int rate, int64_t nowNanos) {
    const int64_t last = lastArrival_.load(std::memory_order_relaxed);
    if (rate > 0 && last > 0) {
        const int64_t blockNanos = static_cast<int64_t>(frames) * 1'000'000'000 / rate;
        const int64_t threshold = breakPending_ ? kRestartNanos : kStallNanos;
        if (!open_ && nowNanos - blockNanos - last > threshold) {
            open_ = true;
            openFrame_ = frame;
            openSince_ = last;
            openResumed_ = nowNanos;
            openFrames_ = 0;
            openThreshold_ = threshold;
        }
        if (open_) {
            openFrames_ += static_cast<int64_t>(frames);
            const int64_t missing = (nowNanos - openSince_) - openFrames_ * 1'000'000'000 / rate;
            if (missing <= openThreshold_) {
                open_ = false;  // covered: the time was delivered late, not lost
            } else if (nowNanos - openResumed_ >= kSettleNanos) {
                gaps_[next_] = RecordingGap{openFrame_, static_cast<double>(missing) / 1e9};
                next_ = (next_ + 1) % kCapacity;
                if (count_ < kCapacity) ++count_;
                ++added_;
                open_ = false;
            }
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
    open_ = false;
    lastArrival_.store(0, std::memory_order_relaxed);
}

void RecordingGaps::CopyInto(int64_t from, int64_t to, std::vector<RecordingGap>& out) const {
    out.clear();
    for (std::size_t i = 0; i < count_; ++i) {
        const RecordingGap& g = gaps_[(next_ + kCapacity - count_ + i) % kCapacity];
        if (g.frame >= from && g.frame < to) out.push_back(g);
    }
}
