// WAV writer: the exact bytes on disk for the documented examples, the block boundary, the
// rounding over many values, and failures that must come back as false.
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using kelp_audio::TWavFormat;
using kelp_audio::wav_detail::SaveWav;
using kelp_audio::wav_detail::WriteFrameValue;
using kelp_audio::wav_detail::WriteHeader;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Binary mode keeps line-end bytes unchanged. A file that cannot be opened reads as empty, so it
// shows up as a mismatch in the comparison.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives a test value by its exact bits, for cases where the last bit of the float decides the
// rounding.
float FloatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Writes the low byte first by shifting, whatever the byte order of the host: 48000 is 0xBB80 and
// becomes 80 BB 00 00.
void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The header written out field by field from literal values, so the expectations do not share
// the writer's arithmetic.
struct Header {
    // Counts what follows this field: 36 more header bytes, the samples and the pad byte. One mono
    // Pcm24 frame gives 36 + 3 + 1 = 40.
    uint32_t riffSize;
    // 1 for the integer formats, 3 for Float32.
    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    // sampleRate times blockAlign, such as 48000 * 6 = 288000.
    uint32_t byteRate;
    // Bytes in one frame over all channels: stereo Pcm24 has 2 * 3 = 6.
    uint16_t blockAlign;
    uint16_t bits;
    // Sample bytes without the pad byte, so it can be odd while the file length stays even.
    uint32_t dataSize;
};

// The result is 44 bytes long, the offset at which the other tests expect the first sample. Field
// order matters, since the bytes are compared with the file as they stand.
Bytes HeaderBytes(const Header& h) {
    Bytes b = {'R', 'I', 'F', 'F'};
    Append32(b, h.riffSize);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    // Size of the six format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16.
    Append32(b, 16);
    Append16(b, h.formatTag);
    Append16(b, h.channels);
    Append32(b, h.sampleRate);
    Append32(b, h.byteRate);
    Append16(b, h.blockAlign);
    Append16(b, h.bits);
    for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    Append32(b, h.dataSize);
    return b;
}

// Saves per-channel sample vectors (all the same length) and returns the result.
bool Save(const fs::path& path, const std::vector<std::vector<float>>& channels, int64_t frames,
          int32_t rate, TWavFormat format, int32_t numChannels = -1) {
    // The pointers refer to the caller's vectors, which outlive the call. Each vector must hold at
    // least the given number of frames; nothing here checks it.
    std::vector<const float*> ptrs;
    for (const auto& c : channels) ptrs.push_back(c.data());
    if (numChannels < 0) numChannels = static_cast<int32_t>(channels.size());
    return SaveWav(path, ptrs.data(), numChannels, frames, rate, format);
}

// One save with all its inputs and the whole expected file, split into the header fields and the
// bytes after them.
struct ExactCase {
    const char* name;
    TWavFormat format;
    int32_t sampleRate;
    std::vector<std::vector<float>> channels;
    int64_t frames;
    int32_t numChannels;  // -1: channels.size()
    Header header;
    Bytes afterHeader;  // samples and the pad byte
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::vector<ExactCase> ExactCases() {
    return {
        {"StereoPcm24OneFrame", TWavFormat::Pcm24, 48000, {{0.5f}, {-0.5f}}, 1, -1,
         {42, 1, 2, 48000, 288000, 6, 24, 6},
         {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}},
        {"MonoPcm24OneFrameGetsPadByte", TWavFormat::Pcm24, 44100, {{-1.0f}}, 1, -1,
         {40, 1, 1, 44100, 132300, 3, 24, 3},
         {0x01, 0x00, 0x80, 0x00}},
        {"StereoPcm24OddFramesNoPad", TWavFormat::Pcm24, 48000, {{1.0f, 0.0f, kInf}, {-1.0f, kNaN, -kInf}}, 3, -1,
         {54, 1, 2, 48000, 288000, 6, 24, 18},
         {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}},
        // 0x3f000004 times 8388607 is 4194305.4999998 in double; in float it would be the tie
        // 4194305.5 and round to 4194306.
        {"Pcm24ScalesInDouble", TWavFormat::Pcm24, 8000, {{FloatFromBits(0x3f000004), -1.5f}}, 2, -1,
         {42, 1, 1, 8000, 24000, 3, 24, 6},
         {0x01, 0x00, 0x40, 0x01, 0x00, 0x80}},
        {"Pcm16ClampsAndRoundsTiesToEven", TWavFormat::Pcm16, 44100, {{0.5f, 1.5f, -2.0f, -1.0f, 1.0f, kNaN}}, 6, -1,
         {48, 1, 1, 44100, 88200, 2, 16, 12},
         {0x00, 0x40, 0xFF, 0x7F, 0x01, 0x80, 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00}},
        // 0x3a86010c times 32767 is 33.49999997 exactly but the tie 33.5 in float: 34 (float wins).
        // 0x3a8a0114 gives the float tie 34.5: 34 (even), not 35.
        {"Pcm16ScalesInFloatWithTiesToEven", TWavFormat::Pcm16, 22050,
         {{FloatFromBits(0x3a86010c), FloatFromBits(0x3a8a0114), -FloatFromBits(0x3a8a0114)}}, 3, -1,
         {42, 1, 1, 22050, 44100, 2, 16, 6},
         {0x22, 0x00, 0x22, 0x00, 0xDE, 0xFF}},
        {"Float32KeepsValueBits", TWavFormat::Float32, 96000, {{1.5f, -4.0f}}, 2, -1,
         {44, 3, 1, 96000, 384000, 4, 32, 8},
         {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x80, 0xC0}},
        {"ZeroFramesIsHeaderOnly", TWavFormat::Pcm24, 48000, {{}, {}}, 0, -1,
         {36, 1, 2, 48000, 288000, 6, 24, 0},
         {}},
        {"NegativeFramesIsHeaderOnly", TWavFormat::Pcm24, 48000, {{}}, -5, -1,
         {36, 1, 1, 48000, 144000, 3, 24, 0},
         {}},
        {"NoChannelsGivesNoSampleBytes", TWavFormat::Pcm24, 48000, {}, 7, 0,
         {36, 1, 0, 48000, 0, 0, 24, 0},
         {}},
    };
}

TEST(WavWriter, WritesExactBytesOfDocumentedCases) {
    TempDir dir;
    for (const ExactCase& c : ExactCases()) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / (std::string(c.name) + ".wav");
        ASSERT_TRUE(Save(path, c.channels, c.frames, c.sampleRate, c.format, c.numChannels));
        Bytes expected = HeaderBytes(c.header);
        expected.insert(expected.end(), c.afterHeader.begin(), c.afterHeader.end());
        // Compares the whole file, so a missing pad byte or extra bytes at the end fail as well as
        // wrong samples.
        EXPECT_EQ(ReadAll(path), expected);
    }
}

TEST(WavWriter, WriteFrameValueAppendsTheSameBytes) {
    struct Case {
        TWavFormat format;
        float value;
        Bytes bytes;
    };
    const Case cases[] = {
        {TWavFormat::Pcm16, 0.5f, {0x00, 0x40}},
        {TWavFormat::Pcm16, -2.0f, {0x01, 0x80}},
        {TWavFormat::Pcm24, 0.5f, {0x00, 0x00, 0x40}},
        {TWavFormat::Pcm24, -kInf, {0x01, 0x00, 0x80}},
        {TWavFormat::Pcm24, kNaN, {0x00, 0x00, 0x00}},
        {TWavFormat::Float32, 1.5f, {0x00, 0x00, 0xC0, 0x3F}},
    };
    for (const Case& c : cases) {
        // The leading byte shows that WriteFrameValue appends and leaves earlier content alone. A
        // 3-byte value gets no padding here; that belongs to the end of the file.
        Bytes bytes = {0xAA};
        WriteFrameValue(bytes, c.value, c.format);
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(bytes, expected) << "format " << static_cast<int>(c.format) << " value " << c.value;
    }
}

// The file is written in blocks of 16384 frames; crossing a block must not change a byte. The
// expectation is built one sample at a time through WriteFrameValue, which shares no code path
// with the block conversion.
TEST(WavWriter, BlockedWriteEqualsSampleBySampleContent) {
    TempDir dir;
    // A fixed seed gives the same samples on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    // The range goes past full scale on both sides, so clamping is exercised in both conversions.
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    for (TWavFormat format : {TWavFormat::Pcm16, TWavFormat::Pcm24, TWavFormat::Float32}) {
        for (int32_t numChannels : {1, 2, 3}) {
            // 16384 fills one block exactly, 16385 leaves a single frame for the second, and 40001
            // is two full blocks plus 7233 frames.
            for (int64_t frames : {int64_t{16384}, int64_t{16385}, int64_t{40001}}) {
                SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(format) << ", "
                                                  << numChannels << " channels, " << frames << " frames");
                std::vector<std::vector<float>> channels(numChannels, std::vector<float>(frames));
                for (auto& ch : channels)
                    for (float& x : ch) x = dist(rng);

                std::ostringstream header;
                // The writer's own header is good enough here because only the samples are in
                // question; WritesExactBytesOfDocumentedCases checks headers against literal
                // values.
                WriteHeader(header, numChannels, 44100, format, static_cast<uint64_t>(frames));
                const std::string h = header.str();
                Bytes expected(h.begin(), h.end());
                // Samples are interleaved: all channels of one frame come before the next frame.
                for (int64_t i = 0; i < frames; ++i)
                    for (const auto& ch : channels) WriteFrameValue(expected, ch[i], format);
                // Needed only for Pcm24 with 1 or 3 channels and an odd frame count, such as 3 * 1
                // * 16385 = 49155 bytes.
                if (expected.size() % 2 != 0) expected.push_back(0);

                const fs::path path = dir.path() / "blocked.wav";
                // Each combination overwrites the same file, so a leftover tail from a longer one
                // would also show up as a mismatch.
                ASSERT_TRUE(Save(path, channels, frames, 44100, format));
                EXPECT_EQ(ReadAll(path), expected);
            }
        }
    }
}

// The fast rounding must agree with std::nearbyint (ties to even under the default rounding
// mode) for every kind of value: random bit patterns (NaN, infinities, denormals, out of range)
// and values right around every Pcm16 tie.
TEST(WavWriter, ConversionMatchesNearbyintReference) {
    std::vector<float> values;
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) values.push_back(dist(rng));
    // The division rounds, so a computed tie may land slightly off the real one; the neighbouring
    // floats on both sides cover the change of result. The outermost ties, 32767.5 / 32767 and its
    // negative, lie just beyond full scale and test the clamp.
    for (int k = -32768; k < 32768; ++k) {
        const float tie = (static_cast<float>(k) + 0.5f) / 32767.0f;
        values.push_back(std::nextafter(tie, -2.0f));
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 2.0f));
    }

    // NaN has to be caught first: fmax and fmin return the other operand when one is NaN, so it
    // would otherwise come out as -1 instead of 0.
    auto clampRef = [](float x) { return std::isnan(x) ? 0.0f : std::fmin(std::fmax(x, -1.0f), 1.0f); };
    Bytes ref16, ref24;
    for (float x : values) {
        volatile float p16 = clampRef(x) * 32767.0f;  // volatile: rounded to float, never fused
        const auto v16 = static_cast<int32_t>(std::nearbyint(static_cast<float>(p16)));
        // Pcm24 is scaled in double, unlike Pcm16 above, which is scaled in float. The two differ
        // near ties, so the reference must keep the same precision for each format.
        const auto v24 = static_cast<int32_t>(std::nearbyint(static_cast<double>(clampRef(x)) * 8388607.0));
        Append16(ref16, static_cast<uint16_t>(v16));
        // Takes the low three bytes, lowest first, which is the 24-bit two's complement form of
        // negative values too.
        for (int b = 0; b < 3; ++b) ref24.push_back(static_cast<uint8_t>(v24 >> (8 * b)));
    }
    // The list holds 400000 random values and 3 * 65536 around ties, an even number, so no pad is
    // added now. The check keeps the size right if the count becomes odd.
    if (ref24.size() % 2 != 0) ref24.push_back(0);

    TempDir dir;
    // With a single channel, value i sits at 44 + 2 * i in the Pcm16 file and at 44 + 3 * i in the
    // Pcm24 file.
    const std::vector<std::vector<float>> channels = {values};
    const auto frames = static_cast<int64_t>(values.size());
    ASSERT_TRUE(Save(dir.path() / "16.wav", channels, frames, 48000, TWavFormat::Pcm16));
    ASSERT_TRUE(Save(dir.path() / "24.wav", channels, frames, 48000, TWavFormat::Pcm24));
    const Bytes file16 = ReadAll(dir.path() / "16.wav");
    const Bytes file24 = ReadAll(dir.path() / "24.wav");
    // The sizes must match before the loop, which reads both buffers by offset without checking
    // their ends.
    ASSERT_EQ(file16.size(), 44 + ref16.size());
    ASSERT_EQ(file24.size(), 44 + ref24.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // Comparing value by value stops at the first difference and prints the input float
        // exactly, where comparing whole vectors would not tell which input failed.
        ASSERT_TRUE(std::equal(ref16.begin() + 2 * i, ref16.begin() + 2 * i + 2, file16.begin() + 44 + 2 * i))
            << "Pcm16 of " << std::hexfloat << values[i];
        ASSERT_TRUE(std::equal(ref24.begin() + 3 * i, ref24.begin() + 3 * i + 3, file24.begin() + 44 + 3 * i))
            << "Pcm24 of " << std::hexfloat << values[i];
    }
}

TEST(WavWriter, OverwritesAnExistingFile) {
    TempDir dir;
    const fs::path path = dir.path() / "again.wav";
    const std::vector<std::vector<float>> longer = {std::vector<float>(1000, 0.25f)};
    // Leaves a file of 44 + 1000 * 4 = 4044 bytes. The second save must cut it down to the bare
    // header and not just overwrite the beginning.
    ASSERT_TRUE(Save(path, longer, 1000, 48000, TWavFormat::Float32));
    ASSERT_TRUE(Save(path, {{}}, 0, 48000, TWavFormat::Float32));
    EXPECT_EQ(fs::file_size(path), 44u);
}

TEST(WavWriter, FolderThatDoesNotExistGivesFalseAndNoFile) {
    TempDir dir;
    const fs::path path = dir.path() / "missing" / "take.wav";
    EXPECT_FALSE(Save(path, {{0.1f}, {0.2f}}, 1, 48000, TWavFormat::Pcm24));
    EXPECT_FALSE(fs::exists(path));
    // The writer must not create the folder on its way to failing.
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

// /dev/full accepts the open and fails every write with "no space". A short file fails only when
// its buffered bytes are pushed out at the close; a long one already during the writes.
TEST(WavWriter, DiskFullGivesFalse) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    // One stereo Pcm24 frame makes a file of 50 bytes, while 100000 frames make about 600000 bytes
    // spread over seven blocks. The two sizes reach the different points of failure.
    for (int64_t frames : {int64_t{1}, int64_t{100000}}) {
        SCOPED_TRACE(::testing::Message() << frames << " frames");
        const std::vector<std::vector<float>> channels(2, std::vector<float>(frames, 0.5f));
        EXPECT_FALSE(Save("/dev/full", channels, frames, 48000, TWavFormat::Pcm24));
    }
}

}  // namespace
