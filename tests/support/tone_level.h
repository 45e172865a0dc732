// The level of one sine in recorded audio: a single-bin DFT (Goertzel's sum, evaluated at the
// exact frequency rather than the nearest bin) under a Hann window, whose sidelobes fall fast
// enough that a second tone a few hundred hertz away reads far below -60 dB.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Amplitude in dB full scale (0 dB = a sine of peak 1) of the `hz` component in `frames` frames of
// channel `channel` of interleaved stereo `data` at `rate`; -400 for nothing at all.
inline double ToneLevelDb(const float* data, std::size_t frames, int channel, double hz, int rate) {
    constexpr double kPi = 3.14159265358979323846;
    const double step = 2.0 * kPi * hz / rate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) / static_cast<double>(frames));
        const double x = w * data[2 * n + static_cast<std::size_t>(channel)];
        re += x * std::cos(step * static_cast<double>(n));
        im -= x * std::sin(step * static_cast<double>(n));
        windowSum += w;
    }
    const double amplitude = windowSum > 0.0 ? 2.0 * std::hypot(re, im) / windowSum : 0.0;
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -400.0;
}

inline double ToneLevelDb(const std::vector<float>& interleaved, int channel, double hz, int rate) {
    return ToneLevelDb(interleaved.data(), interleaved.size() / 2, channel, hz, rate);
}
