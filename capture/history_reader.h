// Reading the history back: its frames as float (the drawing), as the 24-bit values a file stores
// (the export), and the statistics of a stretch (the waveform's columns), whichever part holds
// them: the ring's floats, or the store's blocks and their summaries. Frames the history does not
// hold (before the first recorded one, or fallen out of it) read as silence.
//
// A LiveHistory reads the ring and the store as they are (the live view: it asks for the newest
// frames and for stretches it has not read before). A HistorySnapshot is the history frozen at
// one moment (a paused view, an export, a grab): the frames only the ring held then are copied,
// the blocks are shared, so it stays whole however long it is read and whatever the capture does.
// Either is read by one thread at a time (each keeps its last decoded block); a snapshot gives
// further readers of the same frames for other threads (Share).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/stereo_sample.h"
#include "capture/capture_ring.h"
#include "capture/column_stats.h"
#include "capture/history_store.h"

class HistorySource {
public:
    virtual ~HistorySource() = default;

    virtual int32_t Rate() const = 0;
    // Frames [at, at + n) as float; what the source does not hold is 0.
    virtual void ReadFloat(int64_t at, int64_t n, float* left, float* right) = 0;
    // The statistics of frames [a, b) per lane, as ScanColumn gives them over the floats where the
    // source holds floats; over stored blocks, from their summaries when the stretch spans many
    // of them (its ends rounded out to whole summaries), else from the decoded values.
    virtual void Stats(int64_t a, int64_t b, ColumnStats out[2]) = 0;
    // What Stats is made from, for stretches to be joined exactly where the source holds floats
    // (elsewhere the squares are taken from the RMS).
    virtual void Sums(int64_t a, int64_t b, ColumnSums out[2]);
    // Stats for a sliver at a view's edge (the column the view's oldest frame cuts): over stored
    // blocks from their summaries however short it is, its ends rounded out to them, so that no
    // block is decoded for it.
    void RoughStats(int64_t a, int64_t b, ColumnStats out[2]) {
        rough_ = true;
        Stats(a, b, out);
        rough_ = false;
    }

protected:
    // The stored part of both: blocks decoded on demand (the last one kept).
    void ReadStoredFloat(const std::vector<std::shared_ptr<const StoredBlock>>& blocks, int64_t at, int64_t n,
                         float* left, float* right);
    void ReadStoredPcm24(const std::vector<std::shared_ptr<const StoredBlock>>& blocks, int64_t at, int64_t n,
                         int32_t* left, int32_t* right);
    void StoredStats(const std::vector<std::shared_ptr<const StoredBlock>>& blocks, int64_t a, int64_t b,
                     ColumnStats out[2]);

private:
    // The block's values of `channel`, decoded once while it stays among the last few used: a
    // view zoomed or panned about one stretch reads the same blocks frame after frame, and one
    // block takes longer to decode than a frame may.
    const int32_t* Decoded(const std::shared_ptr<const StoredBlock>& block, int channel);

    bool rough_ = false;  // RoughStats is under way
    static constexpr std::size_t kDecodedKept = 12;
    struct DecodedBlock {
        std::shared_ptr<const StoredBlock> block;  // alive while its values are kept
        std::vector<int32_t> values[2];
        uint64_t used = 0;
    };
    std::vector<DecodedBlock> decoded_;
    uint64_t uses_ = 0;
    std::vector<float> scratch_[2];
};

class HistorySnapshot final : public HistorySource {
public:
    // UI thread. The history's frames [from, to) as the ring and the store hold them now.
    static std::shared_ptr<HistorySnapshot> Take(CaptureRing& ring, const HistoryStore& store, int64_t from,
                                                 int64_t to);

    int64_t From() const { return from_; }
    int64_t To() const { return to_; }
    int32_t Rate() const override { return rate_; }
    void ReadFloat(int64_t at, int64_t n, float* left, float* right) override;
    void Stats(int64_t a, int64_t b, ColumnStats out[2]) override;
    // Frames [at, at + n) as the 24-bit values a WAV of their floats holds.
    void ReadPcm24(int64_t at, int64_t n, int32_t* left, int32_t* right);
    // The largest magnitude of the 24-bit values of frames [a, b), both lanes (what normalising
    // a selection scales by): from the summaries where they cover whole stretches of it, the
    // frames themselves at its ends.
    int32_t Peak24(int64_t a, int64_t b);
    // Any thread. Another reader of the very same frames, for another thread: the frames are
    // shared (nothing is copied), the decoding is its own.
    std::shared_ptr<HistorySnapshot> Share() const;

private:
    int64_t from_ = 0;
    int64_t to_ = 0;
    int32_t rate_ = 0;
    int64_t floatFrom_ = 0;  // floats_ holds [floatFrom_, to_)
    // Owned by the snapshot and its shares; never changed once taken. Null when empty.
    std::shared_ptr<const kelp_audio::TStereoSampleT<float>> floats_;
    std::vector<std::shared_ptr<const StoredBlock>> blocks_;  // for [from_, floatFrom_)
};

class LiveHistory final : public HistorySource {
public:
    LiveHistory(CaptureRing& ring, const HistoryStore& store) : ring_(ring), store_(store) {}

    // UI thread.
    int32_t Rate() const override;
    void ReadFloat(int64_t at, int64_t n, float* left, float* right) override;
    void Stats(int64_t a, int64_t b, ColumnStats out[2]) override;
    void Sums(int64_t a, int64_t b, ColumnSums out[2]) override;

private:
    // Copies what of [at, at + n) the ring still holds; the first frame it held (or at + n).
    int64_t FromRing(int64_t at, int64_t n, float* left, float* right);

    CaptureRing& ring_;
    const HistoryStore& store_;
    std::vector<float> scratch_[2];
    std::vector<std::shared_ptr<const StoredBlock>> blocks_;  // reused: a frame allocates nothing
};
