// Canonical RIFF/WAVE files from float channels: 44-byte header, 16/24-bit PCM or 32-bit float.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

namespace kelp_audio {

enum class TWavFormat : int { Pcm16 = 0, Pcm24 = 1, Float32 = 2 };

namespace wav_detail {

// Writes the 44 header bytes; only the low 32 bits of `frames` enter the size fields.
void WriteHeader(std::ostream& stream, int32_t numChannels, int32_t sampleRate, TWavFormat format,
                 uint64_t frames);
// Appends the 2, 3 or 4 bytes of one converted sample.
void WriteFrameValue(std::vector<uint8_t>& bytes, float value, TWavFormat format);
// Creates or overwrites `path`. True only when every byte reached the file.
bool SaveWav(const std::filesystem::path& path, const float* const* channels, int32_t numChannels,
             int64_t frames, int32_t sampleRate, TWavFormat format);

}  // namespace wav_detail
}  // namespace kelp_audio
