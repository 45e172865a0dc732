// Where the recording has holes. A capture that stopped, restarted, or whose server froze leaves
// time in which nothing was recorded; the history simply continues after it, so without a record
// of its own such a stretch would read as if the sound had gone on (or as silence). Each gap is
// kept at the frame where recording resumed, with the wall-clock time that went missing.
//
// Threads: NoteArrival runs on the audio thread inside the ring's write (under the ring's lock,
// allocating nothing); the rest on the UI thread under the same lock, except LastArrival, which
// any thread may read at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct RecordingGap {
    int64_t frame = 0;     // the first frame recorded after the gap
    double seconds = 0.0;  // how long nothing was recorded
};

class RecordingGaps {
public:
    // Time missing after a pause in delivery longer than this is a gap even without a restart:
    // the state shows "No sound arriving" from the same moment.
    static constexpr int64_t kStallNanos = 1'000'000'000;
    // After a restart any missing time counts, but not the few milliseconds a new stream lags.
    static constexpr int64_t kRestartNanos = 20'000'000;
    // After a pause, how long the blocks that follow may take to make up for it: a server that
    // was held up hands over what it rendered meanwhile (a backlog, a sink catching up), and only
    // the time they do not cover is missing.
    static constexpr int64_t kSettleNanos = 500'000'000;
    // Gaps held; the oldest go first (a history of an hour with a gap every 15 s still fits).
    static constexpr std::size_t kCapacity = 256;

    // Audio thread, ring lock held. A block of `frames` frames at `rate`, starting at `frame`,
    // arrived at `nowNanos` (steady clock). A pause before it opens a possible gap at `frame`;
    // once the blocks after it have had kSettleNanos to catch up, the wall-clock time they did
    // not cover is recorded as the gap, if it passes the threshold.
    void NoteArrival(int64_t frame, std::size_t frames, int rate, int64_t nowNanos);
    // UI thread, ring lock held. The capture is being restarted: whatever time passes before the
    // next block is a gap.
    void MarkBreak() { breakPending_ = true; }
    // UI thread, ring lock held. The history starts anew (a new rate): old gaps and the last
    // arrival are forgotten.
    void Clear();

    // UI thread, ring lock held. Gaps added so far (never decreasing, a cheap test for news), and
    // the gaps at frames in [from, to), oldest first, into `out`.
    uint64_t Added() const { return added_; }
    void CopyInto(int64_t from, int64_t to, std::vector<RecordingGap>& out) const;

    // Any thread. Steady-clock nanoseconds of the newest block's arrival; 0 before the first.
    int64_t LastArrival() const { return lastArrival_.load(std::memory_order_relaxed); }

private:
    std::array<RecordingGap, kCapacity> gaps_{};
    std::size_t next_ = 0;   // slot of the next gap
    std::size_t count_ = 0;  // gaps held, at most kCapacity
    uint64_t added_ = 0;
    bool breakPending_ = false;
    // A pause not yet settled: where it is, the arrival before it, when delivery resumed, the
    // frames delivered since, and the threshold it is held to.
    bool open_ = false;
    int64_t openFrame_ = 0;
    int64_t openSince_ = 0;
    int64_t openResumed_ = 0;
    int64_t openFrames_ = 0;
    int64_t openThreshold_ = 0;
    std::atomic<int64_t> lastArrival_{0};
};
