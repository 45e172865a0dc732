// The Linux capture backend's own knobs (for tests and measurements) and the piece of its audio
// path that needs no sound server: turning a sink's interleaved float frames into stereo blocks.
// CreateLoopbackCapture() builds the backend with the default options.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "capture/loopback_capture.h"

struct PulseCaptureOptions {
    // Server address in libpulse's syntax ("unix:/path"); empty means libpulse's own lookup
    // (PULSE_SERVER, then the user's server). A server is never spawned.
    std::string server;
    // Longest wait for any answer of the server; past it the operation fails with a text.
    std::chrono::milliseconds timeout{2000};
};

std::unique_ptr<LoopbackCapture> CreatePulseCapture(const PulseCaptureOptions& options);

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
