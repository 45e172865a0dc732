// Where a recording sounds and the levels of the tones in it, for the application-capture tests of
// both paths. Tones played together start apart, and on a busy machine a stream may miss a
// delivery; one 0.1 s window where every tone is at its level shows the mix right (a wrong sum or a
// leaking stream is wrong in every window).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "tests/support/tone_level.h"

// The first and one past the last frame at or after `from` whose left or right sample is above
// `threshold`; {0, 0} when none is.
inline std::pair<std::size_t, std::size_t> Sounding(const std::vector<float>& s, std::size_t from = 0,
                                                    float threshold = 0.05f) {
    std::size_t first = 0, end = 0;
    bool found = false;
    for (std::size_t i = from; i < s.size() / 2; ++i) {
        if (std::fabs(s[2 * i]) > threshold || std::fabs(s[2 * i + 1]) > threshold) {
            if (!found) first = i;
            found = true;
            end = i + 1;
        }
    }
    return {first, end};
}

// A tone expected in a recording: at `db` (give or take `within`), or, when `atMost`, no louder.
struct Expected {
    double hz;
    double db;
    bool atMost = false;
    double within = 0.1;
    int channel = 0;  // 0 left, 1 right
};

// The levels of the expected tones, each in its channel, in the 0.1 s window (stepped by 10 ms over
// what sounds) that comes closest to the expectations.
inline std::vector<double> ClosestLevels(const std::vector<float>& s, int rate, const std::vector<Expected>& tones) {
    const auto [first, end] = Sounding(s);
    const std::size_t n = static_cast<std::size_t>(rate / 10), hop = static_cast<std::size_t>(rate / 100);
    std::vector<double> best(tones.size(), -400.0);
    double bestMiss = 1e9;
    for (std::size_t at = first; at + n <= end; at += hop) {
        std::vector<double> levels;
        double miss = 0.0;
        for (const Expected& t : tones) {
            levels.push_back(ToneLevelDb(s.data() + 2 * at, n, t.channel, t.hz, rate));
            miss = std::max(miss, t.atMost ? levels.back() - t.db : std::fabs(levels.back() - t.db));
        }
        if (miss < bestMiss) {
            bestMiss = miss;
            best = levels;
        }
    }
    return best;
}

inline void ExpectLevels(const std::vector<float>& s, int rate, const std::vector<Expected>& tones) {
    const std::vector<double> levels = ClosestLevels(s, rate, tones);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        SCOPED_TRACE(testing::Message() << tones[i].hz << " Hz in channel " << tones[i].channel);
        if (tones[i].atMost)
            EXPECT_LE(levels[i], tones[i].db);
        else
            EXPECT_NEAR(levels[i], tones[i].db, tones[i].within);
    }
}
