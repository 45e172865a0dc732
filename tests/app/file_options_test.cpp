// The files as the options under Settings, Files make them, read back by another program's
// reader (libsndfile): each format holds exactly the samples it should, written at once or by the
// export's worker, across the compressed blocks and the ring; fades at both ends, normalising,
// silence left as it is, and a WAV too long for its header refused before anything is made.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/export_options.h"
#include "tests/support/long_history_fixture.h"

namespace {

using kelp_audio::ExportOptions;
using kelp_audio::FileFormat;

constexpr double kFullScale = 8388607.0;

// A file as libsndfile decodes it: PCM as 32-bit integers (a 24-bit value shifted up by 8, a
// 16-bit one by 16), floats as stored.
struct Decoded {
    bool opened = false;
    int major = 0, subtype = 0;
    int channels = 0, rate = 0;
    int64_t frames = 0;
    std::vector<int> ints;
    std::vector<float> floats;
};

Decoded Decode(const std::filesystem::path& path) {
    Decoded d;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return d;
    d.opened = true;
    d.major = info.format & SF_FORMAT_TYPEMASK;
    d.subtype = info.format & SF_FORMAT_SUBMASK;
    d.channels = info.channels;
    d.rate = info.samplerate;
    d.frames = info.frames;
    const auto n = static_cast<size_t>(info.frames * info.channels);
    if (d.subtype == SF_FORMAT_FLOAT) {
        d.floats.resize(n);
        d.frames = sf_readf_float(file, d.floats.data(), info.frames);
    } else {
        d.ints.resize(n);
        d.frames = sf_readf_int(file, d.ints.data(), info.frames);
    }
    sf_close(file);
    return d;
}

// The raised cosine a fade of `fade` frames gives frame `i` of a selection of `frames`.
double Fade(int64_t i, int64_t frames, int64_t fade) {
    const int64_t fromEdge = std::min(i, frames - 1 - i);
    if (fromEdge >= fade) return 1.0;
    return 0.5 - 0.5 * std::cos(M_PI * (static_cast<double>(fromEdge) + 0.5) / static_cast<double>(fade));
}

class FileOptionsTest : public LongHistoryFixture {
protected:
    // Ctrl+C of frames [from, to) (absolute) with `options`; the file once whole, or empty.
    std::filesystem::path Copy(int64_t from, int64_t to, const ExportOptions& options) {
        app.settings.fileOptions = options;
        SelectAllRecorded();
        app.selStart = from;
        app.selEnd = to;
        const size_t before = fake_platform::Get().copied.size();
        ui.Tap(app, ImGuiKey_C, true);
        if (app.LongExportRunning() && !FramesUntilWritten()) return {};
        if (fake_platform::Get().copied.size() == before || app.toastIsError) return {};
        return fake_platform::Get().copied.back();
    }
    // The frames (absolute) of the first stretch of silence the recording holds.
    int64_t SilenceStart() const { return first + 150000; }
};

// Every format, short (written at once) and long (by the worker, with helpers decoding ahead):
// FLAC decodes to the 24-bit file's values bit for bit, 16 bits are the 24-bit values as the
// writer rounds them, floats are the 24-bit values exactly.
TEST_F(FileOptionsTest, EachFormatHoldsTheSamplesItShould) {
    struct Case {
        FileFormat format;
        int64_t seconds;
        const char* extension;
        int major, subtype;
    };
    for (const Case& c : {Case{FileFormat::Flac24, 160, ".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
                          Case{FileFormat::Flac24, 10, ".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
                          Case{FileFormat::Wav16, 160, ".wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16},
                          Case{FileFormat::Wav32f, 160, ".wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT},
                          Case{FileFormat::Wav32f, 10, ".wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT},
                          Case{FileFormat::Wav24, 10, ".wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(testing::Message() << kelp_audio::FileFormatName(c.format) << ", " << c.seconds << " s");
        // Over the compressed blocks and into the ring's floats, and for the long ones nearly all.
        const int64_t to = first + kRecorded - 15 * kRate;
        const int64_t from = to - c.seconds * kRate;
        ExportOptions options;
        options.format = c.format;
        const std::filesystem::path file = Copy(from, to, options);
        ASSERT_FALSE(file.empty()) << app.toastText;
        EXPECT_EQ(file.extension(), c.extension);
        EXPECT_EQ(file.stem().string().rfind("Wavepluck ", 0), 0u) << file;
        const Decoded d = Decode(file);
        ASSERT_TRUE(d.opened) << sf_strerror(nullptr);
        EXPECT_EQ(d.major, c.major);
        EXPECT_EQ(d.subtype, c.subtype);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.rate, kRate);
        ASSERT_EQ(d.frames, to - from);

        const std::vector<int32_t> expected = Expected(from, to);
        size_t wrong = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            const int32_t e = expected[k];
            switch (c.format) {
            case FileFormat::Wav16: {
                // The writer's rounding: the float the 24-bit value stands for, times 32767 in
                // single precision, to the nearest (ties to even).
                const float x = static_cast<float>(static_cast<double>(e) / kFullScale);
                const long want = std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
                wrong += (d.ints[k] >> 16) != want;
                break;
            }
            case FileFormat::Wav32f:
                wrong += std::lrint(static_cast<double>(d.floats[k]) * kFullScale) != e ||
                         std::abs(static_cast<double>(d.floats[k]) - e / kFullScale) > 1e-7;
                break;
            default: wrong += (d.ints[k] >> 8) != e; break;
            }
        }
        EXPECT_EQ(wrong, 0u) << "of " << expected.size() << " samples";
        if (c.format == FileFormat::Flac24 && c.seconds > 60) {
            EXPECT_LT(std::filesystem::file_size(file), static_cast<uintmax_t>(6 * (to - from)))
                << "smaller than the 24-bit WAV";
        }
    }
}

// A fade rises at the start and falls at the end as a raised cosine of the length chosen, in
// every format; normalising brings the peak to -1 dBFS, up as well as down; a silent selection
// stays silent.
TEST_F(FileOptionsTest, FadesAndNormalisingShapeTheFile) {
    // A quiet passage (peak 0.1) after what was recorded, for normalising up.
    std::vector<float> quiet(2 * 8000);
    for (size_t i = 0; i < 8000; ++i) {
        quiet[2 * i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
        quiet[2 * i + 1] = -0.05f * std::sin(0.05f * static_cast<float>(i));
    }
    capture->Deliver(quiet.data(), 8000);
    recorded.insert(recorded.end(), quiet.begin(), quiet.end());
    ui.Frame(app);

    struct Case {
        const char* what;
        FileFormat format;
        int32_t fadeMs;
        bool normalize;
        bool quietPassage;  // else a loud second from the compressed part (values beyond full scale)
        double gain;        // 0: the file's peak decides it
    };
    for (const Case& c : {Case{"fade, float", FileFormat::Wav32f, 100, false, false, 1.0},
                          Case{"fade, 24-bit", FileFormat::Wav24, 20, false, false, 1.0},
                          Case{"fade, FLAC", FileFormat::Flac24, 100, false, false, 1.0},
                          Case{"normalised down", FileFormat::Wav32f, 0, true, false, 0.0},
                          Case{"normalised up, faded", FileFormat::Wav24, 50, true, true, 0.0}}) {
        SCOPED_TRACE(c.what);
        const int64_t to = first + kRecorded + (c.quietPassage ? 8000 : -60 * kRate);
        const int64_t from = to - kRate;
        ExportOptions options;
        options.format = c.format;
        options.fadeMs = c.fadeMs;
        options.normalize = c.normalize;
        const std::filesystem::path file = Copy(from, to, options);
        ASSERT_FALSE(file.empty()) << app.toastText;
        const Decoded d = Decode(file);
        ASSERT_EQ(d.frames, kRate);
        const bool isFloat = c.format == FileFormat::Wav32f;
        auto at = [&](size_t k) {
            return isFloat ? static_cast<double>(d.floats[k]) : static_cast<double>(d.ints[k] >> 8) / kFullScale;
        };

        const std::vector<int32_t> expected = Expected(from, to);
        int32_t peak = 0;
        for (const int32_t e : expected) peak = std::max(peak, std::abs(e));
        ASSERT_GT(peak, 0);
        const double gain = c.normalize ? 0.89125093813374556 * kFullScale / peak : c.gain;
        const int64_t fade = int64_t{c.fadeMs} * kRate / 1000;
        double worst = 0.0, filePeak = 0.0;
        for (size_t k = 0; k < expected.size(); ++k) {
            const double want = expected[k] / kFullScale * gain * Fade(static_cast<int64_t>(k / 2), kRate, fade);
            worst = std::max(worst, std::abs(at(k) - want));
            filePeak = std::max(filePeak, std::abs(at(k)));
        }
        // Within a 24-bit step: the shaped value is a float before it is rounded to 24 bits.
        EXPECT_LE(worst, (isFloat ? 1e-7 : 1.0 / kFullScale) * std::max(1.0, gain)) << "largest error";
        if (c.normalize) {
            EXPECT_NEAR(20.0 * std::log10(filePeak), -1.0, 1e-5) << "peak at -1 dBFS";
        }
        if (fade > 0) {
            EXPECT_LT(std::abs(at(0)), 1e-3) << "starts from almost nothing";
            EXPECT_LT(std::abs(at(expected.size() - 1)), 1e-3) << "ends in almost nothing";
        }
    }

    // Silence normalised: written as it is, no scaling of nothing.
    ExportOptions options;
    options.normalize = true;
    options.fadeMs = 10;
    const std::filesystem::path file = Copy(SilenceStart(), SilenceStart() + kRate, options);
    ASSERT_FALSE(file.empty()) << app.toastText;
    const Decoded d = Decode(file);
    ASSERT_EQ(d.frames, kRate);
    EXPECT_TRUE(std::all_of(d.ints.begin(), d.ints.end(), [](int v) { return v == 0; }));
}

// A WAV's header cannot say more than 4 GB: such a file is refused before anything is made, with
// a message that says what to do; FLAC has no such bound.
TEST_F(FileOptionsTest, AWavTooLongForItsHeaderIsRefused) {
    struct Case {
        FileFormat format;
        int64_t frames;
        bool refused;
    };
    for (const Case& c : {Case{FileFormat::Wav32f, 600'000'000, true}, Case{FileFormat::Wav24, 716'000'000, true},
                          Case{FileFormat::Wav24, 715'000'000, false}, Case{FileFormat::Wav16, 1'000'000'000, false},
                          Case{FileFormat::Flac24, 2'000'000'000, false}}) {
        SCOPED_TRACE(testing::Message() << kelp_audio::FileFormatName(c.format) << ", " << c.frames);
        app.toastText.clear();
        ExportOptions options;
        options.format = c.format;
        std::filesystem::path file;
        const bool claimed = app.ClaimExportFile(c.frames, options, file);
        const bool toldTooLong = app.toastText.find("Too long for a WAV file") != std::string::npos;
        EXPECT_EQ(toldTooLong, c.refused) << app.toastText;
        if (c.refused) {
            EXPECT_FALSE(claimed);
            EXPECT_EQ(app.toastText, "Too long for a WAV file (4 GB at most): choose FLAC under Settings, Files, or select less");
            EXPECT_TRUE(app.toastIsError);
        }
        if (claimed) std::filesystem::remove(file);
    }
    EXPECT_TRUE(FilesIn(tmp / "takes").empty()) << "nothing left behind";
}

}  // namespace
