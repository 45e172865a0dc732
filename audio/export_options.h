// How a selection leaves the program: the file's format, a fade at both ends, normalising. The
// same shaping is what an audition plays, so what is heard is what would be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelp_audio {

enum class FileFormat : int { Wav24 = 0, Wav16 = 1, Wav32f = 2, Flac24 = 3 };

// The settings file's names ("wav24", "wav16", "wav32f", "flac24") and back; none for a name
// that is not one of them.
const char* FileFormatName(FileFormat format);
std::optional<FileFormat> FileFormatNamed(std::string_view name);
// ".wav" or ".flac".
const char* FileExtension(FileFormat format);
// The kind of file as a user names it: "WAV" or "FLAC".
const char* FileKind(FileFormat format);

struct ExportOptions {
    static constexpr int32_t kMaxFadeMs = 100;

    FileFormat format = FileFormat::Wav24;
    int32_t fadeMs = 0;      // 0 (none) .. kMaxFadeMs, at both ends
    bool normalize = false;  // the peak to -1.0 dBFS

    // Neither fades nor normalises: the frames go out as the history holds them.
    bool Unshaped() const { return fadeMs <= 0 && !normalize; }
};

// The gain and the fades for one selection. Any thread; const after construction.
class ExportShaping {
public:
    // The peak normalising aims at: -1.0 dBFS.
    static constexpr double kNormalizedPeak = 0.89125093813374556;  // 10^(-1/20)

    // For a selection of `frames` frames at `rate` whose largest 24-bit magnitude is `peak`
    // (both lanes). A silent selection (peak 0) is not scaled. Fades longer than half the
    // selection are cut to half of it.
    ExportShaping(const ExportOptions& options, int64_t frames, int32_t rate, int32_t peak);

    double Gain() const { return gain_; }
    int64_t FadeFrames() const { return fade_; }
    // Frames [at, at + n) of the selection (`at` counted from its first frame): 24-bit values in,
    // shaped, out as float at the history's scale (full scale 1.0 is 8388607), so that a 24-bit
    // file converts them back exactly as it converts the history's floats.
    void Apply(int64_t at, int64_t n, const int32_t* left, const int32_t* right, float* outLeft,
               float* outRight) const;
    // The fade's gain at frame `i` of the selection: a raised cosine up over the first
    // FadeFrames() and down over the last, 1 between.
    double FadeAt(int64_t i) const;

private:
    int64_t frames_ = 0;
    int64_t fade_ = 0;
    double gain_ = 1.0;
};

}  // namespace kelp_audio
