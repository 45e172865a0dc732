// The mixer of per-application capture: bounded queues drained at the pace of one clock.
#include "capture/stream_mixer.h"

#include <algorithm>
#include <cstring>

void StreamMixer::Configure(std::size_t primeFrames, std::size_t maxFrames) {
    prime_ = std::max<std::size_t>(primeFrames, 1);
    max_ = std::max(maxFrames, 2 * prime_);
    streams_.clear();
}

StreamMixer::Stream* StreamMixer::Find(uint32_t key) {
    for (Stream& s : streams_)
        if (s.key == key) return &s;
    return nullptr;
}

std::size_t StreamMixer::Queued(uint32_t key) const {
    for (const Stream& s : streams_)
        if (s.key == key) return s.count;
    return 0;
}

std::size_t StreamMixer::StreamPrime(uint32_t key) const {
    for (const Stream& s : streams_)
        if (s.key == key) return s.prime;
    return 0;
}

void StreamMixer::Add(uint32_t key) {
    if (Stream* s = Find(key)) {
        s->ending = false;
        return;
    }
    Stream s;
    s.key = key;
    s.prime = prime_;
    s.ring.assign(2 * max_, 0.0f);
    streams_.push_back(std::move(s));
}

void StreamMixer::End(uint32_t key) {
    if (Stream* s = Find(key)) s->ending = true;
}

void StreamMixer::Drop(Stream& s, std::size_t frames) {
    frames = std::min(frames, s.count);
    s.head = (s.head + frames) % max_;
    s.count -= frames;
}

void StreamMixer::Push(uint32_t key, const float* stereo, std::size_t frames) {
    Stream* s = Find(key);
    if (!s || frames == 0) return;
    // Over the bound: keep only the newest prime frames of queue plus delivery. One cut now, rather
    // than a frame lost at every tick while a fast stream hovers at the bound.
    if (s->count + frames > max_) {
        const std::size_t keep = s->prime;
        if (frames >= keep) {
            Drop(*s, s->count);
            s->head = 0;
            if (stereo) stereo += 2 * (frames - keep);
            frames = keep;
        } else {
            Drop(*s, s->count + frames - keep);
        }
    }
    std::size_t tail = (s->head + s->count) % max_;
    while (frames > 0) {
        const std::size_t run = std::min(frames, max_ - tail);
        float* dst = s->ring.data() + 2 * tail;
        if (stereo) {
            std::memcpy(dst, stereo, run * 2 * sizeof(float));
            stereo += 2 * run;
        } else {
            std::memset(dst, 0, run * 2 * sizeof(float));
        }
        s->count += run;
        frames -= run;
        tail = (tail + run) % max_;
    }
}

void StreamMixer::Mix(float* out, std::size_t frames) {
    std::memset(out, 0, frames * 2 * sizeof(float));
    for (Stream& s : streams_) {
        // An ending stream plays out whatever it has, primed or not.
        if (!s.playing && (s.count >= s.prime || s.ending)) s.playing = true;
        if (!s.playing) continue;
        const std::size_t take = std::min(frames, s.count);
        for (std::size_t done = 0; done < take;) {
            const std::size_t run = std::min(take - done, max_ - s.head);
            const float* src = s.ring.data() + 2 * s.head;
            float* dst = out + 2 * done;
            for (std::size_t i = 0; i < 2 * run; ++i) dst[i] += src[i];
            done += run;
            s.head = (s.head + run) % max_;
            s.count -= run;
        }
        // Ran dry: gather a larger prime rather than stutter on every late delivery.
        if (take < frames) {
            s.playing = false;
            if (!s.ending) s.prime = std::min(s.prime + s.prime / 2 + 1, max_ / 2);
        }
    }
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [](const Stream& s) { return s.ending && s.count == 0; }),
                   streams_.end());
}
