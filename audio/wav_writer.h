// Canonical RIFF/WAVE files from float channels: 44-byte header, 16/24-bit PCM or 32-bit float.
#pragma once

#include <cstdint>
#include <cstdio>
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
// Float samples as the 24-bit PCM values a Pcm24 file stores: clamped to ±1, NaN as 0, scaled by
// 8388607 in double precision and rounded ties-to-even. Whatever keeps 24-bit values (the history
// store) converts through this, so a file written from them is the file the floats would give.
void ToPcm24Run(const float* in, int32_t* out, int64_t n);
// Packs interleaved stereo 24-bit values as the data chunk stores them (3 bytes each, little
// endian); `out` has room for 6 * n + 1 bytes. Returns the bytes written (6 * n).
size_t PackPcm24Stereo(const int32_t* left, const int32_t* right, int64_t n, uint8_t* out);
// Converts and packs stereo floats as a data chunk of `format` stores them, as SaveWav does;
// `out` has room for n frames of the format and one byte more. Returns the bytes written.
size_t PackStereo(const float* left, const float* right, int64_t n, TWavFormat format, uint8_t* out);
// Bytes one stereo frame takes in the data chunk of `format`.
int64_t StereoFrameBytes(TWavFormat format);
// Creates or overwrites `path`. True only when every byte reached the file.
bool SaveWav(const std::filesystem::path& path, const float* const* channels, int32_t numChannels,
             int64_t frames, int32_t sampleRate, TWavFormat format);

}  // namespace wav_detail

// A stereo WAV written piece by piece, for files too long to convert at once: from 24-bit values
// (the history's own) or from pieces packed elsewhere. The header is written first with the frame
// count given; every piece is appended as it comes. A failure keeps the system's reason (errno)
// for the message.
class StereoWavWriter {
public:
    StereoWavWriter() = default;
    ~StereoWavWriter();
    StereoWavWriter(const StereoWavWriter&) = delete;
    StereoWavWriter& operator=(const StereoWavWriter&) = delete;

    // Creates or overwrites `path` and writes the header of a file of `frames` frames.
    bool Open(const std::filesystem::path& path, int32_t sampleRate, int64_t frames,
              TWavFormat format = TWavFormat::Pcm24);
    // 24-bit values, for a Pcm24 file.
    bool Append(const int32_t* left, const int32_t* right, int64_t n);
    // The same for frames packed already (wav_detail::PackPcm24Stereo's `size` bytes), so that
    // the packing can be done on another thread than the writing.
    bool AppendPacked(const uint8_t* bytes, std::size_t size);
    // True only when every byte reached the file.
    bool Close();
    int Error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> bytes_;
    int error_ = 0;
};

}  // namespace kelp_audio
