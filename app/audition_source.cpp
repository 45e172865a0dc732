// Reading a span for an audition the way the export writes it (see audition_source.h).
#include "app/audition_source.h"

#include <algorithm>

#include "audio/wav_writer.h"

namespace {

// Dividing by the largest positive value makes 8388607 exactly 1.0; -8388608 lands a hair below
// -1.0.
constexpr float kFullScale24 = 8388607.0f;
constexpr float kFullScale16 = 32767.0f;

}  // namespace

// A `to` below `from` is raised to it, so the span is empty and Frames() is never negative. The
// rate comes from `reader_`, as the parameter has been moved from; this needs `reader_` declared
// before `rate_`.
HistoryAudition::HistoryAudition(std::shared_ptr<HistorySnapshot> reader, int64_t from, int64_t to,
                                 const kelp_audio::ExportOptions& options)
    : reader_(std::move(reader)), from_(from), to_(std::max(from, to)), rate_(reader_->Rate()), options_(options) {
    for (int c = 0; c < 2; ++c) {
        values_[c].resize(static_cast<std::size_t>(kChunk));
        shaped_[c].resize(static_cast<std::size_t>(kChunk));
    }
    packed_.resize(static_cast<std::size_t>(4 * kChunk + 1));
}

void HistoryAudition::Read(int64_t at, int64_t n, float* out) {
    using kelp_audio::FileFormat;
    namespace wav = kelp_audio::wav_detail;
    // Built once over the whole span, so later chunks and repeated passes share one shaping.
    if (!form_) form_.emplace(*reader_, from_, to_, options_);
    int32_t* l = values_[0].data();
    int32_t* r = values_[1].data();
    // Runs in pieces the buffers can hold: 40000 frames go as 16384, 16384 and 7232.
    for (int64_t done = 0; done < n;) {
        const int64_t k = std::min(kChunk, n - done);
        // The reader takes absolute frames, the shaping below frames counted from the span's
        // start: with `from_` 1000 and `at` 500, the first piece reads at 1500 but is shaped at
        // 500.
        reader_->ReadPcm24(from_ + at + done, k, l, r);
        float* o = out + 2 * done;
        if (form_->shaping) {
            float* sl = shaped_[0].data();
            float* sr = shaped_[1].data();
            form_->shaping->Apply(at + done, k, l, r, sl, sr);
            switch (options_.format) {
            case FileFormat::Wav32f:
                for (int64_t i = 0; i < k; ++i) o[2 * i] = sl[i], o[2 * i + 1] = sr[i];
                break;
            case FileFormat::Wav16: {
                // The 16-bit file's own rounding, read back as a player reads it.
                wav::PackStereo(sl, sr, k, kelp_audio::TWavFormat::Pcm16, packed_.data());
                for (int64_t i = 0; i < 2 * k; ++i) {
                    const uint8_t* b = packed_.data() + 2 * i;
                    // Low byte first; the cast to signed restores negatives, so bytes 0x00 0x80
                    // give -32768.
                    const auto v = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
                    o[i] = static_cast<float>(v) / kFullScale16;
                }
                break;
            }
            case FileFormat::Wav24:
            case FileFormat::Flac24:
                // The raw values in `l` and `r` are already shaped into `sl` and `sr`, so their
                // buffers can be reused.
                wav::ToPcm24Run(sl, l, k);
                wav::ToPcm24Run(sr, r, k);
                for (int64_t i = 0; i < k; ++i)
                    o[2 * i] = static_cast<float>(l[i]) / kFullScale24, o[2 * i + 1] = static_cast<float>(r[i]) / kFullScale24;
                break;
            }
        } else {
            for (int64_t i = 0; i < k; ++i)
                o[2 * i] = static_cast<float>(l[i]) / kFullScale24, o[2 * i + 1] = static_cast<float>(r[i]) / kFullScale24;
        }
        done += k;
    }
}
