// The frames an audition's stream takes next, read ahead of it by a thread of the feed's own: a
// backend's stream callback only copies what is ready, so decoding the history (a stored block
// takes milliseconds) never holds up the sound, and a span of an hour is read a block at a time.
// A loop is fed as one endless run: after the last frame comes the first.
//
// Threads: Begin, Halt and SetLoop on the UI thread (or any one controlling thread); Pull,
// Drained and Generation on the stream's thread; the reading on the feed's own thread. One lock
// guards the queue; Pull allocates nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/audition.h"

class AuditionFeed {
public:
    // The first block is short, so the first sound comes at once.
    static constexpr int64_t kFirstBlockFrames = 1024;
    static constexpr int64_t kBlockFrames = 4096;
    // Read ahead of the stream, at most: enough to ride over the decoding of a stored block, and
    // short, since a loop turned off still plays what was queued (under half a second).
    static constexpr int64_t kAheadFrames = 4 * kBlockFrames;

    AuditionFeed();
    ~AuditionFeed();
    AuditionFeed(const AuditionFeed&) = delete;
    AuditionFeed& operator=(const AuditionFeed&) = delete;

    // Begins feeding `source` from its first frame; what was queued for an earlier one goes.
    // Returns the run's generation (Pull for an older one gets nothing).
    uint64_t Begin(std::shared_ptr<AuditionSource> source, bool loop);
    // Nothing more is fed; the queue empties.
    void Halt();
    void SetLoop(bool loop) { loop_.store(loop, std::memory_order_relaxed); }

    // Stream's thread. Up to `frames` interleaved frames of run `generation` into `out`; returns
    // how many were ready (fewer when the reading lags, 0 once drained).
    int64_t Pull(uint64_t generation, float* out, int64_t frames);
    // Stream's thread. Every frame of a run that does not loop has been pulled.
    bool Drained(uint64_t generation) const;

private:
    void Read();  // the feed's thread

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<float> queue_;  // interleaved, a ring of kAheadFrames frames
    int64_t head_ = 0;          // frames pulled (ring position head_ % kAheadFrames)
    int64_t tail_ = 0;          // frames queued
    uint64_t generation_ = 0;
    std::shared_ptr<AuditionSource> source_;
    int64_t next_ = 0;     // the source's frame the next block starts at
    bool ended_ = false;   // a run without loop has been read to its end
    bool quit_ = false;
    std::atomic<bool> loop_{false};
    std::thread thread_;
};
