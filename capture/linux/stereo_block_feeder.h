// The piece of the Linux capture's audio path that needs no sound server: turning a sink's
// interleaved float frames (any channel count) into the capture callback's stereo blocks.
#pragma once

#include <cstddef>
#include <vector>

#include "capture/loopback_capture.h"

// Cuts a record stream's bytes into the callback's stereo blocks: the first two channels of each
// frame (a mono frame doubled), at most kChunkFrames frames per call, from scratch sized once.
// Frames gather across Feed calls until Flush (one read of the stream is one block, however many
// pieces the server sent it in); bytes of a partial frame wait for the next Feed.
class StereoBlockFeeder {
public:
    static constexpr std::size_t kChunkFrames = 16384;
    static constexpr unsigned kMaxChannels = 32;

    // Before the stream runs. Sizes the scratch (kept across resets) and forgets gathered frames
    // and a partial frame. `channels` is clamped to 1..kMaxChannels.
    void Reset(unsigned channels);
    // Audio thread. `bytes` bytes of interleaved native-endian float frames; a null `data` is a
    // hole in the stream and becomes silence of the same length, so frame numbers keep time.
    // Calls `callback` whenever kChunkFrames frames have gathered. Allocates nothing, no lock.
    void Feed(const void* data, std::size_t bytes, const AudioCallback& callback);
    // Audio thread. Hands the gathered frames, if any, to `callback`.
    void Flush(const AudioCallback& callback);

private:
    void Put(const unsigned char* frame, const AudioCallback& callback);

    unsigned channels_ = 2;
    std::vector<float> scratch_;
    std::size_t fill_ = 0;  // frames gathered in scratch_
    unsigned char partial_[kMaxChannels * sizeof(float)] = {};
    std::size_t partialBytes_ = 0;
};
