// Taking blocks out of the ring: a block is taken once all its frames are written and while the
// ring still holds them (it holds seconds more than a block, so a worker that wakes every quarter
// second is never late but on a stalled machine; it then goes on from the oldest block the ring
// still holds). The copy out of the ring is the only work under the ring's lock.
#include "capture/history_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/flac_block.h"
#include "audio/wav_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWorkerPeriod = std::chrono::milliseconds(250);
constexpr int64_t kBlock = HistoryStore::kBlockFrames;

// The first multiple of the block length at or after `frame`.
int64_t BlockCeil(int64_t frame) { return -FloorDiv(-frame, kBlock) * kBlock; }

}  // namespace

std::size_t StoredBlock::Bytes() const {
    return flac.capacity() + (summary[0].capacity() + summary[1].capacity() + coarse[0].capacity() + coarse[1].capacity()) *
                                 sizeof(ColumnStats);
}

void HistoryStore::Configure(CaptureRing& ring, int rate, int64_t historyFrames) {
    bool needed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ring_ = &ring;
        int64_t ringFrames = 0;
        int64_t head = 0;
        {
            std::lock_guard<std::mutex> ringLock(ring.mutex);
            ringFrames = ring.buffer.left.count;
            head = ring.totalFrames;
        }
        needed = historyFrames > ringFrames;
        if (rate != rate_ || !needed) {
            blocks_.clear();
            bytes_ = 0;
            storedEnd_ = kNone;
            ++generation_;
        }
        rate_ = rate;
        historyFrames_ = historyFrames;
        DropOlder(head);
    }
    if (!needed) {
        Stop();
        return;
    }
    if (!worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = false;
        }
        worker_ = std::thread(&HistoryStore::Work, this);
    }
}

void HistoryStore::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void HistoryStore::TakeFinished() {
    while (TakeOne()) {
    }
}

// The worker thread.
void HistoryStore::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        lock.unlock();
        TakeFinished();
        lock.lock();
        wake_.wait_for(lock, kWorkerPeriod, [this] { return stop_; });
    }
}

// The worker thread (or TakeFinished's caller).
bool HistoryStore::TakeOne() {
    CaptureRing* ring = nullptr;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ring = ring_;
        generation = generation_;
    }
    if (!ring) return false;
    if (generation != nextGeneration_) {
        next_ = kNone;
        nextGeneration_ = generation;
    }

    // Out of the ring, under its lock: only the copy.
    int32_t rate = 0;
    int64_t total = 0;
    for (std::vector<float>& f : floats_) f.resize(static_cast<std::size_t>(kBlock));
    {
        std::lock_guard<std::mutex> ringLock(ring->mutex);
        const int64_t capacity = ring->buffer.left.count;
        total = ring->totalFrames;
        rate = ring->sampleRate;
        if (capacity <= 0) return false;
        const int64_t oldest = total - capacity;
        // Frames before 0 were never recorded (silence), and a block the ring no longer holds
        // whole is gone: start at the oldest block it holds.
        if (next_ == kNone || next_ < oldest) next_ = BlockCeil(std::max<int64_t>(oldest, 0));
        if (next_ + kBlock > total) return false;
        const int64_t from = (ring->writePos + (next_ - oldest)) % capacity;
        const int64_t run = std::min(kBlock, capacity - from);
        for (int c = 0; c < 2; ++c) {
            const float* src = c == 0 ? ring->buffer.left.data : ring->buffer.right.data;
            std::memcpy(floats_[c].data(), src + from, sizeof(float) * static_cast<std::size_t>(run));
            std::memcpy(floats_[c].data() + run, src, sizeof(float) * static_cast<std::size_t>(kBlock - run));
        }
    }

    auto block = std::make_shared<StoredBlock>();
    block->first = next_;
    block->rate = rate;
    bool silent = true;
    for (int c = 0; c < 2; ++c) {
        values_[c].resize(static_cast<std::size_t>(kBlock));
        kelp_audio::wav_detail::ToPcm24Run(floats_[c].data(), values_[c].data(), kBlock);
        silent = silent && std::all_of(values_[c].begin(), values_[c].end(), [](int32_t v) { return v == 0; });
    }
    block->silent = silent;
    for (int c = 0; c < 2; ++c) {
        if (silent) {
            // Silent as stored; the floats may still have held values below half a 24-bit step.
            block->whole[c] = ScanColumn(floats_[c].data(), kBlock);
            continue;
        }
        std::vector<ColumnStats>& summary = block->summary[c];
        summary.resize(static_cast<std::size_t>(kBlock / kSummaryFrames));
        for (std::size_t i = 0; i < summary.size(); ++i)
            summary[i] = ScanColumn(floats_[c].data() + static_cast<int64_t>(i) * kSummaryFrames, kSummaryFrames);
        constexpr int64_t kPerCoarse = kCoarseFrames / kSummaryFrames;
        std::vector<ColumnStats>& coarse = block->coarse[c];
        coarse.resize(static_cast<std::size_t>(kBlock / kCoarseFrames));
        for (std::size_t i = 0; i < coarse.size(); ++i)
            coarse[i] = CombineStats(summary.data() + static_cast<int64_t>(i) * kPerCoarse, kPerCoarse, kSummaryFrames,
                                     kSummaryFrames);
        block->whole[c] = CombineStats(summary.data(), static_cast<int64_t>(summary.size()), kSummaryFrames, kSummaryFrames);
    }
    if (!silent && !kelp_audio::EncodeFlacBlock(values_[0].data(), values_[1].data(), kBlock, rate, kFlacLevel,
                                                block->flac)) {
        next_ += kBlock;  // not kept: it reads as silence, as frames never recorded do
        return true;
    }
    block->flac.shrink_to_fit();

    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_ || rate != rate_) {
        // Forgotten meanwhile, or recorded at another rate than this history's: not kept, and
        // the next block is taken next (else the same one would be taken again and again).
        next_ += kBlock;
        return true;
    }
    bytes_ += block->Bytes();
    storedEnd_ = block->first + kBlock;
    blocks_.push_back(std::move(block));
    next_ += kBlock;
    DropOlder(total);
    return true;
}

void HistoryStore::DropOlder(int64_t head) {
    while (!blocks_.empty() && blocks_.front()->first + kBlock <= head - historyFrames_) {
        bytes_ -= blocks_.front()->Bytes();
        blocks_.pop_front();
    }
}

std::vector<std::shared_ptr<const StoredBlock>> HistoryStore::Blocks(int64_t from, int64_t to) const {
    std::vector<std::shared_ptr<const StoredBlock>> out;
    Blocks(from, to, out);
    return out;
}

void HistoryStore::Blocks(int64_t from, int64_t to, std::vector<std::shared_ptr<const StoredBlock>>& out) const {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), from,
                               [](const std::shared_ptr<const StoredBlock>& b, int64_t f) { return b->first + kBlock <= f; });
    for (; it != blocks_.end() && (*it)->first < to; ++it) out.push_back(*it);
}

int64_t HistoryStore::StoredEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return storedEnd_;
}

std::size_t HistoryStore::BytesHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::size_t HistoryStore::BlockCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}
