// One block of stereo 24-bit audio as a self-contained FLAC stream in memory: lossless, fast to
// make and to read back, and a block of near-silence costs a few hundred bytes. The history store
// keeps its older audio so.
#pragma once

#include <cstdint>
#include <vector>

namespace kelp_audio {

// `frames` frames of 24-bit values (each within ±8388607) in two channels, at `sampleRate`, as a
// FLAC stream at compression `level` (0 fastest ... 8 smallest) appended to nothing: `out` is
// replaced. False (and `out` empty) when libFLAC refuses. Any thread; allocates.
bool EncodeFlacBlock(const int32_t* left, const int32_t* right, int64_t frames, int sampleRate, int level,
                     std::vector<uint8_t>& out);

// Decodes such a stream into `frames` frames per channel. False when the bytes are not a stereo
// 24-bit FLAC stream of exactly that many frames. Any thread.
bool DecodeFlacBlock(const uint8_t* data, std::size_t size, int64_t frames, int32_t* left, int32_t* right);

}  // namespace kelp_audio
