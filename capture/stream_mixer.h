// Mixes record streams that share no clock into one stereo stream paced by a single clock: each
// stream feeds a small queue at its own pace, and every tick of the clock takes the same number of
// frames from every queue that is ready, with silence for the streams that have nothing yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Not thread-safe: the owner calls every method on one thread (the Linux backend: the sound
// server's loop thread, where both the streams' data and the clock's ticks arrive). Add and
// Configure allocate; Push and Mix allocate nothing.
class StreamMixer {
public:
    // Frames a new stream gathers before it is heard: enough to ride out the usual jitter between
    // its deliveries and the clock's. A stream that runs dry while heard gathers again, each time
    // half as much more (up to half of MaxFrames): late deliveries cost one gap, not one per tick.
    std::size_t PrimeFrames() const { return prime_; }
    // Frames a queue may hold. A stream that runs ahead of the clock (or a burst) is cut back to
    // the newest PrimeFrames, so its lag never exceeds this and memory never grows.
    std::size_t MaxFrames() const { return max_; }

    // Forgets every stream. `primeFrames` >= 1; `maxFrames` is raised to at least 2 * primeFrames.
    void Configure(std::size_t primeFrames, std::size_t maxFrames);
    // A new stream, silent until it has PrimeFrames queued. Adding a key that is ending revives it.
    void Add(uint32_t key);
    // The stream delivers no more: what it queued is still mixed, then it is dropped.
    void End(uint32_t key);
    // `frames` interleaved stereo frames of stream `key` (ignored for an unknown key); a null
    // `stereo` is a hole in the stream and counts as silence.
    void Push(uint32_t key, const float* stereo, std::size_t frames);
    // One tick of the clock: writes `frames` interleaved stereo frames, the sum of every ready
    // stream, into `out`.
    void Mix(float* out, std::size_t frames);

    std::size_t Streams() const { return streams_.size(); }
    // Frames queued for `key`; 0 for an unknown key.
    std::size_t Queued(uint32_t key) const;
    // Frames `key` gathers before it is heard again; 0 for an unknown key.
    std::size_t StreamPrime(uint32_t key) const;

private:
    struct Stream {
        uint32_t key = 0;
        std::vector<float> ring;  // max_ stereo frames
        std::size_t head = 0;     // oldest queued frame
        std::size_t count = 0;
        std::size_t prime = 0;
        bool playing = false;
        bool ending = false;
    };
    Stream* Find(uint32_t key);
    void Drop(Stream& s, std::size_t frames);

    std::size_t prime_ = 1;
    std::size_t max_ = 2;
    std::vector<Stream> streams_;
};
