// libFLAC's stream encoder and decoder with memory callbacks. No verification pass (it would
// decode every block once more, all day), and the decoder checks no MD5 signature.
#include "audio/flac_block.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>

namespace kelp_audio {
namespace {

// Turns stereo 24-bit frames into a FLAC stream in a byte vector and back, through callbacks that
// give libFLAC memory in place of a file. When encoding, Append gets the output vector as its user
// pointer and grows it; a failed allocation becomes a fatal status there, because an exception
// must not pass through libFLAC's C code. When decoding, Read hands out the input and Write copies
// frames to the caller's arrays, both moving positions in one Reading. Each call makes and deletes
// its own encoder or decoder, so calls share no state.
FLAC__StreamEncoderWriteStatus Append(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                      uint32_t, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    try {
        out->insert(out->end(), buffer, buffer + bytes);
    } catch (...) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The state of one decode, which the callbacks reach through the user pointer. `at` counts bytes
// handed out, `written` counts frames stored per channel, and `bad`, once set, stays set.
struct Reading {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    int32_t* left = nullptr;
    int32_t* right = nullptr;
    int64_t frames = 0;
    int64_t written = 0;
    bool bad = false;
};

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user) {
    auto* r = static_cast<Reading*>(user);
    const std::size_t n = std::min(*bytes, r->size - r->at);
    std::memcpy(buffer, r->data + r->at, n);
    r->at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                     const FLAC__int32* const buffer[], void* user) {
    auto* r = static_cast<Reading*>(user);
    const int64_t n = frame->header.blocksize;
    // Checked before the copy, so that a stream longer than expected cannot run past the caller's
    // arrays: with `frames` 4096 and 4096 already written, one more block aborts.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 24 || r->written + n > r->frames) {
        r->bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    std::memcpy(r->left + r->written, buffer[0], sizeof(int32_t) * static_cast<std::size_t>(n));
    std::memcpy(r->right + r->written, buffer[1], sizeof(int32_t) * static_cast<std::size_t>(n));
    r->written += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC can find its place again after a damaged frame and carry on, so the error is remembered
// here for the final verdict.
void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) { static_cast<Reading*>(user)->bad = true; }

}  // namespace

bool EncodeFlacBlock(const int32_t* left, const int32_t* right, int64_t frames, int sampleRate, int level,
                     std::vector<uint8_t>& out) {
    out.clear();
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder) return false;
    bool ok = FLAC__stream_encoder_set_channels(encoder, 2) && FLAC__stream_encoder_set_bits_per_sample(encoder, 24) &&
              FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(sampleRate)) &&
              FLAC__stream_encoder_set_compression_level(encoder, static_cast<uint32_t>(std::clamp(level, 0, 8))) &&
              FLAC__stream_encoder_set_verify(encoder, false) &&
              FLAC__stream_encoder_set_total_samples_estimate(encoder, static_cast<FLAC__uint64>(frames));
    // Without a seek callback libFLAC cannot return to the stream info, so the length written
    // there is the estimate set above, which is the exact frame count.
    ok = ok && FLAC__stream_encoder_init_stream(encoder, &Append, nullptr, nullptr, nullptr, &out) ==
                   FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (ok) {
        const FLAC__int32* const channels[2] = {left, right};
        ok = frames == 0 || FLAC__stream_encoder_process(encoder, channels, static_cast<uint32_t>(frames));
        // Finish stands first so that it runs even when processing failed. It pushes the last,
        // partly filled block through Append, so `out` is complete only after it.
        ok = FLAC__stream_encoder_finish(encoder) && ok;
    }
    FLAC__stream_encoder_delete(encoder);
    if (!ok) out.clear();
    return ok;
}

bool DecodeFlacBlock(const uint8_t* data, std::size_t size, int64_t frames, int32_t* left, int32_t* right) {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) return false;
    Reading r;
    r.data = data;
    r.size = size;
    r.left = left;
    r.right = right;
    r.frames = frames;
    bool ok = FLAC__stream_decoder_init_stream(decoder, &Read, nullptr, nullptr, nullptr, nullptr, &Write, nullptr,
                                               &Error, &r) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    // A stream that ends early may raise no error at all; only the frame count shows it.
    return ok && !r.bad && r.written == frames;
}

}  // namespace kelp_audio
