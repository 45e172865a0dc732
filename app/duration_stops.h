// The lengths the history and a grab are set to by slider: every second up to ten, then the steps
// a user thinks in, up to an hour. A linear slider over an hour could not set 6 s; one over these
// reaches both ends readably.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int32_t kDurationStops[] = {1,   2,   3,   4,   5,   6,   7,    8,    9,    10,   12,   15,  20,   30,
                                              45,  60,  90,  120, 180, 240, 300,  420,  600,  900,  1200, 1800, 2700, 3600};
inline constexpr int kDurationStopCount = static_cast<int>(sizeof kDurationStops / sizeof kDurationStops[0]);

// The stop nearest to `seconds` (the lower one of two as near): where a slider shows a value set
// some other way (an older settings file).
inline int NearestDurationStop(int32_t seconds) {
    int best = 0;
    for (int i = 1; i < kDurationStopCount; ++i) {
        const int64_t d = static_cast<int64_t>(kDurationStops[i]) - seconds;
        const int64_t b = static_cast<int64_t>(kDurationStops[best]) - seconds;
        if ((d < 0 ? -d : d) < (b < 0 ? -b : b)) best = i;
    }
    return best;
}

// "6 seconds", "2 minutes", "1:30 minutes", "1 hour".
inline void FormatDuration(char (&out)[32], int32_t seconds) {
    if (seconds < 60)
        std::snprintf(out, sizeof out, "%d second%s", seconds, seconds == 1 ? "" : "s");
    else if (seconds >= 3600 && seconds % 3600 == 0)
        std::snprintf(out, sizeof out, "%d hour%s", seconds / 3600, seconds == 3600 ? "" : "s");
    else if (seconds % 60 == 0)
        std::snprintf(out, sizeof out, "%d minute%s", seconds / 60, seconds == 60 ? "" : "s");
    else
        std::snprintf(out, sizeof out, "%d:%02d minutes", seconds / 60, seconds % 60);
}
