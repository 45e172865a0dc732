// A stereo 24-bit FLAC file written piece by piece from 24-bit values (the history's own), the
// way a long WAV is: libFLAC's encoder at the `flac` command's default level, its stream info
// (length and MD5 signature) filled in when the file is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <FLAC/stream_encoder.h>

namespace kelp_audio {

class FlacFileWriter {
public:
    // libFLAC's level 5, what `flac` itself uses unless told.
    static constexpr int kLevel = 5;

    FlacFileWriter() = default;
    ~FlacFileWriter();
    FlacFileWriter(const FlacFileWriter&) = delete;
    FlacFileWriter& operator=(const FlacFileWriter&) = delete;

    // Creates or overwrites `path` for a file of `frames` frames at `sampleRate`.
    bool Open(const std::filesystem::path& path, int32_t sampleRate, int64_t frames);
    // Values within ±8388607.
    bool Append(const int32_t* left, const int32_t* right, int64_t n);
    // True only when every byte reached the file.
    bool Close();
    // The system's reason (errno) when a write failed, else 0.
    int Error() const { return error_; }

private:
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t frame, void* self);
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self);

    std::FILE* file_ = nullptr;
    FLAC__StreamEncoder* encoder_ = nullptr;
    int error_ = 0;
    bool failed_ = false;
};

}  // namespace kelp_audio
