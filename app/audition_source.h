// What an audition plays: frames [from, to) of a frozen history, made exactly as the file the
// options ask for would hold them (faded, normalised, at the format's resolution), so that what
// is heard is what would be written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/export_form.h"
#include "audio/export_options.h"
#include "capture/history_reader.h"
#include "playback/audition.h"

class HistoryAudition final : public AuditionSource {
public:
    // UI thread. `reader` is a share of the snapshot for the feeding thread alone.
    HistoryAudition(std::shared_ptr<HistorySnapshot> reader, int64_t from, int64_t to,
                    const kelp_audio::ExportOptions& options);

    int32_t Rate() const override { return rate_; }
    int64_t Frames() const override { return to_ - from_; }
    // Feeding thread. The first read works out the shaping (normalising scans the span's peak).
    void Read(int64_t at, int64_t n, float* interleaved) override;

private:
    static constexpr int64_t kChunk = 16384;

    std::shared_ptr<HistorySnapshot> reader_;
    int64_t from_, to_;
    int32_t rate_;
    kelp_audio::ExportOptions options_;
    std::optional<ExportForm> form_;
    std::vector<int32_t> values_[2];
    std::vector<float> shaped_[2];
    std::vector<uint8_t> packed_;
};
