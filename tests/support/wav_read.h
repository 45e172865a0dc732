// Reads back a WAV file the program wrote (the canonical 44-byte header, 24-bit samples), so that
// tests check its header fields and samples rather than its bytes at fixed offsets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct Wav24 {
    int format = 0;  // 1: PCM
    int channels = 0, rate = 0, bits = 0;
    std::size_t frames = 0;        // as the data chunk's size says
    std::vector<int32_t> samples;  // interleaved, sign-extended from 24 bits

    // Sample `channel` of frame `frame` scaled to -1..1.
    double At(std::size_t frame, int channel) const {
        return static_cast<double>(samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)]) /
               8388607.0;
    }
};

// Nothing but zeros when the file is shorter than a header.
inline Wav24 ReadWav24(const std::filesystem::path& path) {
    const std::string b = ReadFile(path);
    Wav24 w;
    if (b.size() < 44) return w;
    const auto byte = [&](std::size_t o) { return static_cast<uint32_t>(static_cast<unsigned char>(b[o])); };
    const auto u16 = [&](std::size_t o) { return byte(o) | byte(o + 1) << 8; };
    const auto u32 = [&](std::size_t o) { return u16(o) | u16(o + 2) << 16; };
    w.format = static_cast<int>(u16(20));
    w.channels = static_cast<int>(u16(22));
    w.rate = static_cast<int>(u32(24));
    w.bits = static_cast<int>(u16(34));
    const uint32_t dataBytes = u32(40);
    if (w.channels > 0) w.frames = dataBytes / (3u * static_cast<uint32_t>(w.channels));
    for (std::size_t o = 44; o + 3 <= 44 + std::size_t{dataBytes} && o + 3 <= b.size(); o += 3) {
        int32_t v = static_cast<int32_t>(byte(o) | byte(o + 1) << 8 | byte(o + 2) << 16);
        if (v & 0x800000) v -= 0x1000000;
        w.samples.push_back(v);
    }
    return w;
}
