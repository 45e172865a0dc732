// The FLAC file writer (see flac_file.h): libFLAC's stream encoder with callbacks onto one
// stdio file, so that a failed write keeps the system's reason.
#include "audio/flac_file.h"

#include <cerrno>

namespace kelp_audio {

// Streams stereo 24-bit frames through libFLAC into one stdio file: Open, then Append for each
// piece in order, then Close. libFLAC calls Write, Seek and Tell with the writer itself as user
// pointer, and they act on file_. error_ keeps the first reason recorded, and failed_ stops
// further pieces. Without a Close the destructor cleans up, encoder first, because deleting an
// unfinished encoder finishes it and may still write to the file.
FlacFileWriter::~FlacFileWriter() {
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    if (file_) std::fclose(file_);
}

bool FlacFileWriter::Open(const std::filesystem::path& path, int32_t sampleRate, int64_t frames) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "w+b");
    if (!file_) {
        error_ = errno;
        return false;
    }
    encoder_ = FLAC__stream_encoder_new();
    if (!encoder_) {
        error_ = ENOMEM;
        return false;
    }
    bool ok = FLAC__stream_encoder_set_channels(encoder_, 2) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder_, 24) &&
              FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<uint32_t>(sampleRate)) &&
              FLAC__stream_encoder_set_compression_level(encoder_, kLevel) &&
              FLAC__stream_encoder_set_total_samples_estimate(encoder_, static_cast<FLAC__uint64>(frames > 0 ? frames : 0));
    ok = ok && FLAC__stream_encoder_init_stream(encoder_, &FlacFileWriter::Write, &FlacFileWriter::Seek,
                                                &FlacFileWriter::Tell, nullptr, this) ==
                   FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // Initialising already writes the stream's header through Write, so error_ may hold a disk
    // error by now; EINVAL covers a refusal that left no reason.
    if (!ok && error_ == 0) error_ = EINVAL;
    failed_ = !ok;
    return ok;
}

// After one failed piece all later ones are refused, so the stream is not continued past a gap.
bool FlacFileWriter::Append(const int32_t* left, const int32_t* right, int64_t n) {
    if (!encoder_ || failed_) return false;
    const FLAC__int32* const channels[2] = {left, right};
    // libFLAC takes at most 2^32 - 1 samples a call; a piece is far shorter.
    if (!FLAC__stream_encoder_process(encoder_, channels, static_cast<uint32_t>(n))) {
        failed_ = true;
        if (error_ == 0) error_ = EIO;
        return false;
    }
    return true;
}

// The encoder is finished before the file is closed, since finishing still calls back into file_.
// The encoder object itself is left to the destructor, and file_ is set to null so that it is not
// closed twice.
bool FlacFileWriter::Close() {
    bool ok = encoder_ != nullptr && !failed_;
    // Finishing writes the last frames and goes back to fill in the stream info.
    if (encoder_ && !FLAC__stream_encoder_finish(encoder_)) ok = false;
    if (file_) {
        errno = 0;
        if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
        if (std::fclose(file_) != 0 && error_ == 0) error_ = errno;
        file_ = nullptr;
    }
    if (!ok && error_ == 0) error_ = EIO;
    // A failed flush or close leaves `ok` true and shows only in error_, so both are tested.
    return ok && error_ == 0;
}

FLAC__StreamEncoderWriteStatus FlacFileWriter::Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                     size_t bytes, uint32_t, uint32_t, void* self) {
    auto* w = static_cast<FlacFileWriter*>(self);
    // Cleared so that an older errno is not taken for this write's; a short write that sets none
    // is reported as EIO.
    errno = 0;
    if (std::fwrite(buffer, 1, bytes, w->file_) != bytes) {
        if (w->error_ == 0) w->error_ = errno != 0 ? errno : EIO;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus FlacFileWriter::Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self) {
    auto* w = static_cast<FlacFileWriter*>(self);
    if (fseeko(w->file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        if (w->error_ == 0) w->error_ = errno;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// libFLAC asks for the position to note where the stream info lies, which is where Seek later
// takes it back to.
FLAC__StreamEncoderTellStatus FlacFileWriter::Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self) {
    auto* w = static_cast<FlacFileWriter*>(self);
    const off_t at = ftello(w->file_);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace kelp_audio
