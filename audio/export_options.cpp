// The file formats' names and the shaping of a selection's frames (see export_options.h).
#include "audio/export_options.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelp_audio {

namespace {

// Looks up a file format's settings name, extension and kind in one table, and turns export
// options into a gain and a fade curve. The constructor settles the fade length and the gain once.
// Apply then works only from those and the position passed in, so a selection can be shaped in
// pieces of any size and in any order.
constexpr double kFullScale = 8388607.0;

struct Named {
    FileFormat format;
    const char* name;
    const char* extension;
    const char* kind;
};
constexpr Named kFormats[] = {
    {FileFormat::Wav24, "wav24", ".wav", "WAV"},
    {FileFormat::Wav16, "wav16", ".wav", "WAV"},
    {FileFormat::Wav32f, "wav32f", ".wav", "WAV"},
    {FileFormat::Flac24, "flac24", ".flac", "FLAC"},
};

// A value outside the table gets the first entry, Wav24, while FileFormatNamed answers an unknown
// name with none.
const Named& Of(FileFormat format) {
    for (const Named& n : kFormats)
        if (n.format == format) return n;
    return kFormats[0];
}

}  // namespace

const char* FileFormatName(FileFormat format) { return Of(format).name; }

std::optional<FileFormat> FileFormatNamed(std::string_view name) {
    for (const Named& n : kFormats)
        if (name == n.name) return n.format;
    return std::nullopt;
}

const char* FileExtension(FileFormat format) { return Of(format).extension; }

const char* FileKind(FileFormat format) { return Of(format).kind; }

ExportShaping::ExportShaping(const ExportOptions& options, int64_t frames, int32_t rate, int32_t peak)
    : frames_(std::max<int64_t>(frames, 0)) {
    const int32_t ms = std::clamp(options.fadeMs, 0, ExportOptions::kMaxFadeMs);
    // 10 ms at 48000 is 480 frames, but a selection of 5 frames gets at most 2, so the two fades
    // never overlap.
    fade_ = std::min<int64_t>(std::llround(static_cast<double>(ms) * static_cast<double>(rate) / 1000.0), frames_ / 2);
    // A peak of 4194304, about half of full scale, gives a gain of about 1.78.
    if (options.normalize && peak > 0) gain_ = kNormalizedPeak * kFullScale / static_cast<double>(peak);
}

double ExportShaping::FadeAt(int64_t i) const {
    if (fade_ <= 0) return 1.0;
    // Sample centres at i + 0.5: the rise and the fall are mirror images, and neither end is
    // cut off at a sample of full level.
    const int64_t fromEdge = std::min(i, frames_ - 1 - i);
    if (fromEdge >= fade_) return 1.0;
    // With a fade of 4 frames, frame 0 has t = 0.125 and a gain near 0.038, and frame 3 has t =
    // 0.875 and a gain near 0.962.
    const double t = (static_cast<double>(fromEdge) + 0.5) / static_cast<double>(fade_);
    return 0.5 - 0.5 * std::cos(std::numbers::pi * t);
}

void ExportShaping::Apply(int64_t at, int64_t n, const int32_t* left, const int32_t* right, float* outLeft,
                          float* outRight) const {
    for (int64_t k = 0; k < n; ++k) {
        const double g = gain_ * FadeAt(at + k) / kFullScale;
        outLeft[k] = static_cast<float>(static_cast<double>(left[k]) * g);
        outRight[k] = static_cast<float>(static_cast<double>(right[k]) * g);
    }
}

}  // namespace kelp_audio
