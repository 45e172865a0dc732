// Stereo blocks from a record stream's bytes (see stereo_block_feeder.h).
#include "capture/linux/stereo_block_feeder.h"

#include <algorithm>
#include <cstring>


// Gathers stereo frames in a scratch buffer and passes them on when it fills or Flush is called.
// Feed first completes a frame split by the previous call, then hands whole frames to Put, then
// stores the leftover bytes. Reset must come first, since Feed drops its input until the scratch
// exists.
void StereoBlockFeeder::Reset(unsigned channels) {
    channels_ = std::clamp(channels, 1u, kMaxChannels);
    if (scratch_.size() < 2 * kChunkFrames) scratch_.assign(2 * kChunkFrames, 0.0f);
    fill_ = 0;
    partialBytes_ = 0;
}

void StereoBlockFeeder::Put(const unsigned char* frame, const AudioCallback& callback) {
    float left = 0.0f;
    float right = 0.0f;
    if (frame) {
        // Copied bytewise because the input need not be aligned for float.
        std::memcpy(&left, frame, sizeof(float));
        if (channels_ >= 2)
            std::memcpy(&right, frame + sizeof(float), sizeof(float));
        else
            right = left;
    }
    scratch_[2 * fill_] = left;
    scratch_[2 * fill_ + 1] = right;
    // Flushing at the limit keeps fill_ below kChunkFrames, so the next pair of writes stays
    // inside the scratch.
    if (++fill_ == kChunkFrames) Flush(callback);
}

void StereoBlockFeeder::Flush(const AudioCallback& callback) {
    if (fill_ > 0 && callback) callback(scratch_.data(), fill_);
    // Cleared even without a callback, or Put would run past the scratch.
    fill_ = 0;
}

void StereoBlockFeeder::Feed(const void* data, std::size_t bytes, const AudioCallback& callback) {
    if (scratch_.size() < 2 * kChunkFrames) return;  // not reset: nowhere to write
    const std::size_t frameBytes = channels_ * sizeof(float);
    const auto* in = static_cast<const unsigned char*>(data);

    if (partialBytes_ > 0) {
        const std::size_t take = std::min(frameBytes - partialBytes_, bytes);
        if (in) {
            std::memcpy(partial_ + partialBytes_, in, take);
            in += take;
        } else {
            std::memset(partial_ + partialBytes_, 0, take);
        }
        partialBytes_ += take;
        bytes -= take;
        if (partialBytes_ < frameBytes) return;
        Put(partial_, callback);
        partialBytes_ = 0;
    }

    const std::size_t frames = bytes / frameBytes;
    for (std::size_t i = 0; i < frames; ++i) Put(in ? in + i * frameBytes : nullptr, callback);

    // With 8-byte stereo frames, 20 bytes give 2 frames and leave 4 bytes, which the next Feed
    // completes with its first 4.
    partialBytes_ = bytes - frames * frameBytes;
    if (partialBytes_ > 0) {
        if (in)
            std::memcpy(partial_, in + frames * frameBytes, partialBytes_);
        else
            std::memset(partial_, 0, partialBytes_);
    }
}

