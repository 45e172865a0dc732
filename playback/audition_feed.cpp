// The audition's read-ahead queue and its reading thread (see audition_feed.h).
#include "playback/audition_feed.h"

#include <algorithm>
#include <cstring>

// Stereo frames pass from a source to the stream through a fixed ring: Begin resets it and wakes
// the thread, Read fills it block by block, and Pull copies frames out and wakes the thread for
// the space freed. head_ and tail_ count frames over the whole run and are wrapped only to address
// the ring, so their difference is the fill. Begin and Halt both raise the generation, which cuts
// off a block still being read and the earlier run's pulls.
AuditionFeed::AuditionFeed() : queue_(static_cast<std::size_t>(2 * kAheadFrames)) {
    thread_ = std::thread(&AuditionFeed::Read, this);
}

AuditionFeed::~AuditionFeed() {
    {
        // Set under the lock, so the thread cannot miss the wake between testing quit_ and going
        // to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t AuditionFeed::Begin(std::shared_ptr<AuditionSource> source, bool loop) {
    std::shared_ptr<AuditionSource> old;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The earlier source is released when `old` goes out of scope, after the lock, so its
        // destructor never holds up Pull.
        old = std::move(source_);
        source_ = std::move(source);
        generation = ++generation_;
        head_ = tail_ = 0;
        next_ = 0;
        // A null or empty source counts as ended at once, so Drained is true without a read.
        ended_ = !source_ || source_->Frames() <= 0;
        loop_.store(loop, std::memory_order_relaxed);
    }
    wake_.notify_all();
    return generation;
}

void AuditionFeed::Halt() {
    std::shared_ptr<AuditionSource> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(source_);
        ++generation_;
        head_ = tail_ = 0;
        ended_ = true;
    }
}

int64_t AuditionFeed::Pull(uint64_t generation, float* out, int64_t frames) {
    int64_t n = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_) return 0;
        n = std::min(frames, tail_ - head_);
        for (int64_t done = 0; done < n;) {
            // Copies in up to two runs: with head_ at 16000 and n at 1000, 384 frames reach the
            // ring's end and 616 follow from its start.
            const int64_t at = (head_ + done) % kAheadFrames;
            const int64_t run = std::min(n - done, kAheadFrames - at);
            std::memcpy(out + 2 * done, queue_.data() + 2 * at, static_cast<std::size_t>(2 * run) * sizeof(float));
            done += run;
        }
        head_ += n;
    }
    if (n > 0) wake_.notify_one();
    return n;
}

bool AuditionFeed::Drained(uint64_t generation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation != generation_ || (ended_ && head_ == tail_);
}

// The feed's thread: reads the next block whenever the queue has room for it, outside the lock
// (the reading decodes), and queues it unless a new run began meanwhile.
void AuditionFeed::Read() {
    std::vector<float> block(static_cast<std::size_t>(2 * kBlockFrames));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        int64_t n = 0;
        wake_.wait(lock, [&] {
            if (quit_) return true;
            if (!source_ || ended_) return false;
            // tail_ stays above 0 when a loop wraps, so only a run's first block is short. 10000
            // frames unlooped read as 1024, 4096, 4096 and 784.
            n = std::min(next_ == 0 && tail_ == 0 ? kFirstBlockFrames : kBlockFrames, source_->Frames() - next_);
            return kAheadFrames - (tail_ - head_) >= n;
        });
        if (quit_) return;
        // This copy keeps the source alive if Begin or Halt drops it during the unlocked read.
        const std::shared_ptr<AuditionSource> source = source_;
        const uint64_t generation = generation_;
        const int64_t at = next_;
        lock.unlock();
        source->Read(at, n, block.data());
        lock.lock();
        if (generation != generation_) continue;
        for (int64_t done = 0; done < n;) {
            const int64_t to = (tail_ + done) % kAheadFrames;
            const int64_t run = std::min(n - done, kAheadFrames - to);
            std::memcpy(queue_.data() + 2 * to, block.data() + 2 * done, static_cast<std::size_t>(2 * run) * sizeof(float));
            done += run;
        }
        tail_ += n;
        next_ = at + n;
        if (next_ >= source->Frames()) {
            // The loop is looked at as the last frame is queued: turned off before, this pass is
            // the last one.
            if (loop_.load(std::memory_order_relaxed))
                next_ = 0;
            else
                ended_ = true;
        }
    }
}
