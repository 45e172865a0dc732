// The whole history behind the capture ring. The ring keeps the newest seconds as float, as the
// live view and the meters want them; everything older is kept here, losslessly, in blocks of
// 24-bit values (the very values a 24-bit WAV of the float would hold) compressed as FLAC, with a
// summary per 256 frames and per 4096 (min, max and RMS per lane) so that a drawing of minutes
// never reads every frame. A run of digital silence keeps nothing but the fact.
//
// Threads: one worker of the store's own takes finished blocks out of the ring and compresses
// them; the UI thread configures; any thread asks for blocks. Blocks never change once made and
// are shared, so a reader (a paused view, an export) keeps the ones it uses alive.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_ring.h"
#include "capture/column_stats.h"

// One compressed stretch of the history.
struct StoredBlock {
    int64_t first = 0;    // its first absolute frame, a multiple of HistoryStore::kBlockFrames
    int32_t rate = 0;
    bool silent = false;  // every 24-bit value is 0: no FLAC, no summary
    std::vector<uint8_t> flac;
    std::vector<ColumnStats> summary[2];  // per lane, one per kSummaryFrames frames
    std::vector<ColumnStats> coarse[2];   // per lane, one per kCoarseFrames frames
    ColumnStats whole[2];                 // per lane, the whole block

    // What the block takes in memory, to the byte of its payloads.
    std::size_t Bytes() const;
};

class HistoryStore {
public:
    static constexpr int64_t kBlockFrames = 65536;
    static constexpr int64_t kSummaryFrames = 256;
    // Sixteen summaries joined: a column of a wide view (minutes a point) joins a few dozen of
    // these instead of hundreds of summaries.
    static constexpr int64_t kCoarseFrames = 16 * kSummaryFrames;
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
    // libFLAC's level 5 (flac's own default): at 48 kHz stereo it takes under 1 % of a core.
    static constexpr int kFlacLevel = 5;

    HistoryStore() = default;
    ~HistoryStore() { Stop(); }
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // UI thread. The history is `historyFrames` frames at `rate`; its newest part is in `ring`,
    // whose capacity tells how much of it the ring holds itself. The same rate keeps the blocks
    // that still fall within the history; another rate forgets them all. The worker runs while the
    // history is longer than the ring; otherwise it stops and the blocks are let go.
    void Configure(CaptureRing& ring, int rate, int64_t historyFrames);
    // UI thread. The worker ends; the blocks stay.
    void Stop();
    // Takes every finished block out of the ring now, on the calling thread (tests and benches;
    // the worker does so every quarter second). Not while the worker runs.
    void TakeFinished();

    // Any thread. The blocks holding frames of [from, to), oldest first (into `out`, replacing
    // what it held: a reader that keeps its vector allocates nothing).
    std::vector<std::shared_ptr<const StoredBlock>> Blocks(int64_t from, int64_t to) const;
    void Blocks(int64_t from, int64_t to, std::vector<std::shared_ptr<const StoredBlock>>& out) const;
    // Any thread. One past the newest stored frame; kNone before the first block.
    int64_t StoredEnd() const;
    // Any thread. The bytes the blocks take (payloads and summaries).
    std::size_t BytesHeld() const;
    std::size_t BlockCount() const;

private:
    void Work();
    // One finished block out of the ring, if one is due; false when none is.
    bool TakeOne();
    // Under mutex_: the blocks that have fallen out of a history ending at `head` go.
    void DropOlder(int64_t head);

    mutable std::mutex mutex_;  // guards the members below it up to worker_
    std::deque<std::shared_ptr<const StoredBlock>> blocks_;
    std::size_t bytes_ = 0;
    int64_t storedEnd_ = kNone;
    int32_t rate_ = 0;
    int64_t historyFrames_ = 0;
    uint64_t generation_ = 0;  // changes when the blocks are forgotten: a block under way is dropped
    CaptureRing* ring_ = nullptr;
    bool stop_ = false;
    std::condition_variable wake_;

    std::thread worker_;
    // The worker's own (or TakeFinished's caller's): the next block's first frame and its buffers.
    int64_t next_ = kNone;
    uint64_t nextGeneration_ = 0;
    std::vector<float> floats_[2];
    std::vector<int32_t> values_[2];
};
