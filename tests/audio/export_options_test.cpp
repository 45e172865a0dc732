// What the file options do to a selection's frames: the names the settings use, the gain that
// brings the peak to -1.0 dBFS, the raised-cosine fades at both ends, and nothing at all when
// they are off.
#include "audio/export_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/wav_writer.h"

namespace {

using kelp_audio::ExportOptions;
using kelp_audio::ExportShaping;
using kelp_audio::FileFormat;

TEST(ExportOptionsTest, FormatsGoByTheirSettingsNames) {
    struct Case {
        FileFormat format;
        const char* name;
        const char* extension;
        const char* kind;
    };
    for (const Case& c : {Case{FileFormat::Wav24, "wav24", ".wav", "WAV"}, Case{FileFormat::Wav16, "wav16", ".wav", "WAV"},
                          Case{FileFormat::Wav32f, "wav32f", ".wav", "WAV"},
                          Case{FileFormat::Flac24, "flac24", ".flac", "FLAC"}}) {
        EXPECT_STREQ(kelp_audio::FileFormatName(c.format), c.name);
        EXPECT_EQ(kelp_audio::FileFormatNamed(c.name), c.format);
        EXPECT_STREQ(kelp_audio::FileExtension(c.format), c.extension);
        EXPECT_STREQ(kelp_audio::FileKind(c.format), c.kind);
    }
    for (const char* unknown : {"", "WAV24", "mp3", "flac", "wav24 "}) EXPECT_FALSE(kelp_audio::FileFormatNamed(unknown).has_value()) << unknown;
}

// Shaped values convert back to 24 bits as the history's floats do: with the options off, a
// 24-bit file of them holds the very values it was given, the extremes too.
TEST(ExportOptionsTest, UnshapedValuesComeBackExactly) {
    const std::vector<int32_t> values = {0, 1, -1, 8388607, -8388607, -8388608, 4194304, -1234567, 7654321};
    const ExportShaping shaping(ExportOptions{}, static_cast<int64_t>(values.size()), 48000, 8388607);
    EXPECT_EQ(shaping.Gain(), 1.0);
    std::vector<float> l(values.size()), r(values.size());
    shaping.Apply(0, static_cast<int64_t>(values.size()), values.data(), values.data(), l.data(), r.data());
    std::vector<int32_t> back(values.size());
    kelp_audio::wav_detail::ToPcm24Run(l.data(), back.data(), static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(back[i], std::max(values[i], -8388607)) << values[i];
}

TEST(ExportOptionsTest, NormalisingBringsThePeakToMinusOneDecibel) {
    struct Case {
        int32_t peak;
        double gain;
    };
    for (const Case& c : {Case{8388607, 0.8912509381337456}, Case{838861, 8.912506194}, Case{1, 7476353.858},
                          Case{0, 1.0}}) {
        SCOPED_TRACE(c.peak);
        ExportOptions o;
        o.normalize = true;
        const ExportShaping shaping(o, 1000, 48000, c.peak);
        EXPECT_NEAR(shaping.Gain(), c.gain, 1e-6 * c.gain) << (c.peak == 0 ? "silence is not scaled" : "");
        if (c.peak == 0) continue;
        // The peak itself lands on -1.0 dBFS, to the 24-bit step.
        float out = 0.0f, other = 0.0f;
        shaping.Apply(500, 1, &c.peak, &c.peak, &out, &other);
        int32_t v = 0;
        kelp_audio::wav_detail::ToPcm24Run(&out, &v, 1);
        EXPECT_EQ(v, 7476354) << "round(8388607 * 10^(-1/20))";
    }
}

// A raised cosine over the fade's length at each end, mirror images of each other, full level
// between; a fade longer than half the selection meets the other in the middle.
TEST(ExportOptionsTest, FadesRiseAndFallAsARaisedCosine) {
    struct Case {
        int32_t ms;
        int64_t frames;
        int64_t fade;  // frames
    };
    for (const Case& c : {Case{10, 48000, 480}, Case{100, 48000, 4800}, Case{100, 1000, 500}, Case{1, 48000, 48},
                          Case{0, 48000, 0}, Case{250, 48000, 4800}}) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms over " << c.frames);
        ExportOptions o;
        o.fadeMs = c.ms;
        const ExportShaping shaping(o, c.frames, 48000, 8388607);
        ASSERT_EQ(shaping.FadeFrames(), c.fade) << "at most 100 ms, at most half";
        for (int64_t i = 0; i < c.fade; ++i) {
            const double expected = 0.5 - 0.5 * std::cos(M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(c.fade));
            ASSERT_NEAR(shaping.FadeAt(i), expected, 1e-12) << i;
            ASSERT_EQ(shaping.FadeAt(c.frames - 1 - i), shaping.FadeAt(i)) << "the fall mirrors the rise";
            if (i > 0) {
                ASSERT_GT(shaping.FadeAt(i), shaping.FadeAt(i - 1));
            }
        }
        if (c.fade < c.frames / 2) {
            EXPECT_EQ(shaping.FadeAt(c.fade), 1.0);
            EXPECT_EQ(shaping.FadeAt(c.frames / 2), 1.0);
        }
        if (c.fade > 0) {
            EXPECT_LT(shaping.FadeAt(0), 1e-3) << "the first sample below -60 dB";
        }
    }
}

}  // namespace
