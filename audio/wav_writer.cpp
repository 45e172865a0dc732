// Canonical RIFF/WAVE writer: converts float channels block by block into one reusable byte buffer.
#include "audio/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <limits>
#include <exception>

namespace kelp_audio::wav_detail {
namespace {

constexpr int64_t kBlockFrames = 16384;

int BitsPerSample(TWavFormat format) {
    switch (format) {
        case TWavFormat::Pcm16: return 16;
        case TWavFormat::Pcm24: return 24;
        default: return 32;
    }
}

// Bytes one sample really occupies in the data chunk (blockAlign may be truncated, this is not).
int64_t BytesPerSample(TWavFormat format) { return BitsPerSample(format) / 8; }

// Out-of-range values clamp (infinities too); NaN is silence. Done on the bit pattern with masks
// rather than float comparisons: a comparison may raise an FP exception, so the compiler keeps it
// as a branch and the conversion loops below would not vectorise.
inline float ClampSample(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    const auto m = static_cast<int32_t>(magnitude);
    const uint32_t over = 0u - static_cast<uint32_t>(m > 0x3F800000);  // all ones when |x| > 1.0
    const uint32_t nan = 0u - static_cast<uint32_t>(m > 0x7F800000);   // all ones when x is NaN
    const uint32_t one = (bits & 0x80000000u) | 0x3F800000u;           // ±1.0 with the sign of x
    return std::bit_cast<float>(((bits & ~over) | (one & over)) & ~nan);
}

// Round to the nearest integer, ties to even, exactly like std::nearbyint under the default
// rounding mode but inline and vectorisable: adding 1.5·2^(mantissa bits) pushes the fraction out
// of the mantissa, where the hardware's own ties-to-even rounding drops it, and leaves the integer
// in the low mantissa bits. Valid for |v| < 2^22 (float) and 2^31 (double); our products stay
// within ±2^23. It needs strict IEEE evaluation: no x87 excess precision (else nearbyint), no
// -ffast-math, no fused multiply-add into the scaling (see audio/CMakeLists.txt).
constexpr bool kStrictIeee = FLT_EVAL_METHOD == 0 && std::numeric_limits<float>::is_iec559 &&
                             std::numeric_limits<double>::is_iec559;

inline int32_t RoundToInt(float v) {
    if constexpr (kStrictIeee) {
        const uint32_t bits = std::bit_cast<uint32_t>(v + 12582912.0f);  // 1.5 * 2^23
        return static_cast<int32_t>(bits & 0x7FFFFFu) - 0x400000;        // mantissa holds v + 2^22
    } else {
        return static_cast<int32_t>(std::nearbyint(v));
    }
}

inline int32_t RoundToInt(double v) {
    if constexpr (kStrictIeee) {
        const uint64_t bits = std::bit_cast<uint64_t>(v + 6755399441055744.0);  // 1.5 * 2^52
        return static_cast<int32_t>(static_cast<uint32_t>(bits));              // v + 2^51: low 32 bits
    } else {
        return static_cast<int32_t>(std::nearbyint(v));
    }
}

// Full scale is symmetric: ±1.0 map to ±32767, never -32768.
inline int32_t ToPcm16(float x) {
    const float v = ClampSample(x) * 32767.0f;  // single precision on purpose: it decides the ties
    return RoundToInt(v);
}

// Full scale is symmetric: ±1.0 map to ±8388607, never -8388608.
inline int32_t ToPcm24(float x) {
    const double v = static_cast<double>(ClampSample(x)) * 8388607.0;
    return RoundToInt(v);
}

inline void Put16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

void WriteU16(std::ostream& stream, uint16_t v) {
    uint8_t b[2];
    Put16(b, v);
    stream.write(reinterpret_cast<const char*>(b), 2);
}

void WriteU32(std::ostream& stream, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    stream.write(reinterpret_cast<const char*>(b), 4);
}

// Stores one PCM value. A Pcm24 value is stored as 4 bytes and the next one overwrites the
// fourth, which is much cheaper than three single-byte stores; the buffer has a spare byte for the
// last one.
template <TWavFormat kFormat>
inline uint8_t* StorePcm(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    if constexpr (kFormat == TWavFormat::Pcm16) {
        Put16(p, static_cast<uint16_t>(v));
        return p + 2;
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
        return p + 3;
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        return p + 3;
    }
}

template <TWavFormat kFormat>
inline int32_t ToPcm(float x) {
    return kFormat == TWavFormat::Pcm16 ? ToPcm16(x) : ToPcm24(x);
}

// Converts and stores one sample.
template <TWavFormat kFormat>
inline uint8_t* Store(uint8_t* p, float x) {
    if constexpr (kFormat == TWavFormat::Float32) {
        Put32(p, std::bit_cast<uint32_t>(x));
        return p + 4;
    } else {
        return StorePcm<kFormat>(p, ToPcm<kFormat>(x));
    }
}

// Any channel count: frames [start, start + count) interleaved into `out`; returns the bytes.
template <TWavFormat kFormat>
size_t ConvertBlock(const float* const* channels, int32_t numChannels, int64_t start, int64_t count,
                    uint8_t* out) {
    uint8_t* p = out;
    for (int64_t i = start; i < start + count; ++i)
        for (int32_t c = 0; c < numChannels; ++c) p = Store<kFormat>(p, channels[c][i]);
    return static_cast<size_t>(p - out);
}

// Converts n samples of one channel. Called with the constant kRun the loop has a fixed trip
// count, which the compiler vectorises even at -O2.
template <TWavFormat kFormat>
inline void QuantizeRun(const float* in, int32_t* out, int64_t n) {
    for (int64_t j = 0; j < n; ++j) out[j] = ToPcm<kFormat>(in[j]);
}

// One or two channels, the cases the program writes: each channel is converted on its own over a
// short run of frames (contiguous floats in, integers out), then the run is interleaved into bytes.
template <TWavFormat kFormat, int kChannels>
size_t ConvertBlockFixed(const float* const* channels, int64_t start, int64_t count, uint8_t* out) {
    if constexpr (kFormat == TWavFormat::Float32) {
        return ConvertBlock<kFormat>(channels, kChannels, start, count, out);
    } else {
        constexpr int64_t kRun = 256;
        int32_t q[kChannels][kRun];
        uint8_t* p = out;
        for (int64_t base = start; base < start + count; base += kRun) {
            const int64_t n = std::min(kRun, start + count - base);
            for (int c = 0; c < kChannels; ++c) {
                if (n == kRun)
                    QuantizeRun<kFormat>(channels[c] + base, q[c], kRun);
                else
                    QuantizeRun<kFormat>(channels[c] + base, q[c], n);
            }
            for (int64_t j = 0; j < n; ++j)
                for (int c = 0; c < kChannels; ++c) p = StorePcm<kFormat>(p, q[c][j]);
        }
        return static_cast<size_t>(p - out);
    }
}

template <TWavFormat kFormat>
size_t ConvertBlockAnyChannels(const float* const* channels, int32_t numChannels, int64_t start,
                               int64_t count, uint8_t* out) {
    if (numChannels == 2) return ConvertBlockFixed<kFormat, 2>(channels, start, count, out);
    if (numChannels == 1) return ConvertBlockFixed<kFormat, 1>(channels, start, count, out);
    return ConvertBlock<kFormat>(channels, numChannels, start, count, out);
}

size_t Convert(TWavFormat format, const float* const* channels, int32_t numChannels, int64_t start,
               int64_t count, uint8_t* out) {
    switch (format) {
        case TWavFormat::Pcm16:
            return ConvertBlockAnyChannels<TWavFormat::Pcm16>(channels, numChannels, start, count, out);
        case TWavFormat::Pcm24:
            return ConvertBlockAnyChannels<TWavFormat::Pcm24>(channels, numChannels, start, count, out);
        default:
            return ConvertBlockAnyChannels<TWavFormat::Float32>(channels, numChannels, start, count, out);
    }
}

}  // namespace

void ToPcm24Run(const float* in, int32_t* out, int64_t n) {
    constexpr int64_t kRun = 256;
    int64_t i = 0;
    for (; i + kRun <= n; i += kRun) QuantizeRun<TWavFormat::Pcm24>(in + i, out + i, kRun);
    QuantizeRun<TWavFormat::Pcm24>(in + i, out + i, n - i);
}

size_t PackPcm24Stereo(const int32_t* left, const int32_t* right, int64_t n, uint8_t* out) {
    uint8_t* p = out;
    for (int64_t j = 0; j < n; ++j) {
        p = StorePcm<TWavFormat::Pcm24>(p, left[j]);
        p = StorePcm<TWavFormat::Pcm24>(p, right[j]);
    }
    return static_cast<size_t>(p - out);
}

size_t PackStereo(const float* left, const float* right, int64_t n, TWavFormat format, uint8_t* out) {
    const float* const channels[2] = {left, right};
    return Convert(format, channels, 2, 0, n, out);
}

int64_t StereoFrameBytes(TWavFormat format) { return 2 * BytesPerSample(format); }

void WriteHeader(std::ostream& stream, int32_t numChannels, int32_t sampleRate, TWavFormat format,
                 uint64_t frames) {
    const int bits = BitsPerSample(format);
    // Wide arithmetic, then the 16/32-bit truncation the file format imposes (no signed overflow).
    const uint16_t blockAlign = static_cast<uint16_t>((static_cast<int64_t>(bits) * numChannels) / 8);
    const uint32_t byteRate = static_cast<uint32_t>(sampleRate) * blockAlign;
    const uint32_t dataBytes = static_cast<uint32_t>(frames) * blockAlign;
    const uint32_t riffSize = 36u + dataBytes + (dataBytes & 1u);
    const uint16_t formatTag = format == TWavFormat::Float32 ? 3 : 1;

    stream.write("RIFF", 4);
    WriteU32(stream, riffSize);
    stream.write("WAVEfmt ", 8);
    WriteU32(stream, 16);
    WriteU16(stream, formatTag);
    WriteU16(stream, static_cast<uint16_t>(numChannels));
    WriteU32(stream, static_cast<uint32_t>(sampleRate));
    WriteU32(stream, byteRate);
    WriteU16(stream, blockAlign);
    WriteU16(stream, static_cast<uint16_t>(bits));
    stream.write("data", 4);
    WriteU32(stream, dataBytes);
}

void WriteFrameValue(std::vector<uint8_t>& bytes, float value, TWavFormat format) {
    uint8_t b[4];
    switch (format) {
        case TWavFormat::Pcm16:
            Put16(b, static_cast<uint16_t>(ToPcm16(value)));
            bytes.insert(bytes.end(), b, b + 2);
            break;
        case TWavFormat::Pcm24:
            Put32(b, static_cast<uint32_t>(ToPcm24(value)));
            bytes.insert(bytes.end(), b, b + 3);
            break;
        default:
            Put32(b, std::bit_cast<uint32_t>(value));
            bytes.insert(bytes.end(), b, b + 4);
            break;
    }
}

bool SaveWav(const std::filesystem::path& path, const float* const* channels, int32_t numChannels,
             int64_t frames, int32_t sampleRate, TWavFormat format) {
    const int64_t n = std::max<int64_t>(frames, 0);
    const bool haveSamples = numChannels >= 1 && n > 0;

    // The buffer comes first so that running out of memory creates no file and throws nothing.
    std::vector<uint8_t> buffer;
    if (haveSamples) {
        const int64_t blockFrames = std::min(kBlockFrames, n);
        try {
            buffer.resize(static_cast<size_t>(blockFrames * numChannels * BytesPerSample(format)) + 1);
        } catch (const std::exception&) {
            return false;
        }
    }

    std::ofstream stream(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!stream) return false;

    WriteHeader(stream, numChannels, sampleRate, format, static_cast<uint64_t>(n));

    if (haveSamples) {
        for (int64_t s = 0; s < n && stream; s += kBlockFrames) {
            const int64_t count = std::min(kBlockFrames, n - s);
            const size_t size = Convert(format, channels, numChannels, s, count, buffer.data());
            stream.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(size));
        }
    }

    // numChannels × n odd: only an odd channel count and an odd frame count (two's complement keeps
    // the low bit of a negative count).
    if (format == TWavFormat::Pcm24 && (numChannels & 1) != 0 && (n & 1) != 0) stream.put('\0');

    // Closing pushes the last buffered bytes to the file; only after that does the stream know
    // whether they arrived (a full disk shows up here, not at the last write call).
    stream.close();
    return !stream.fail() && !stream.bad();
}

}  // namespace kelp_audio::wav_detail

namespace kelp_audio {

StereoWavWriter::~StereoWavWriter() {
    if (file_) std::fclose(file_);
}

bool StereoWavWriter::Open(const std::filesystem::path& path, int32_t sampleRate, int64_t frames, TWavFormat format) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = errno;
        return false;
    }
    std::ostringstream header;
    wav_detail::WriteHeader(header, 2, sampleRate, format, static_cast<uint64_t>(std::max<int64_t>(frames, 0)));
    const std::string bytes = header.str();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        error_ = errno;
        return false;
    }
    return true;
}

bool StereoWavWriter::Append(const int32_t* left, const int32_t* right, int64_t n) {
    if (!file_ || error_ != 0) return false;
    bytes_.resize(static_cast<size_t>(6 * n + 1));
    const size_t size = wav_detail::PackPcm24Stereo(left, right, n, bytes_.data());
    return AppendPacked(bytes_.data(), size);
}

bool StereoWavWriter::AppendPacked(const uint8_t* bytes, std::size_t size) {
    if (!file_ || error_ != 0) return false;
    errno = 0;
    if (std::fwrite(bytes, 1, size, file_) != size) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool StereoWavWriter::Close() {
    if (!file_) return false;
    errno = 0;
    // Flushing and closing push the last bytes: a full disk shows here, not at the last write.
    const bool flushed = std::fflush(file_) == 0;
    if (!flushed && error_ == 0) error_ = errno;
    const bool closed = std::fclose(file_) == 0;
    if (!closed && error_ == 0) error_ = errno;
    file_ = nullptr;
    return flushed && closed && error_ == 0;
}

}  // namespace kelp_audio
