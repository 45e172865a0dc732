// Where the ruler labels the time and the wave area draws its grid: every second while the view
// spans 10 s or less, as it always did; over a longer view, the smallest of the steps a clock is
// read in that leaves room between two labels (at 1100 points an hour's history gets a label every
// five minutes, not 3600 labels on top of each other).
#pragma once

#include <cmath>
#include <cstdio>

// Seconds between labelled ticks for a view of `viewSeconds` drawn at `pointsPerSecond`, at UI
// scale `s`.
inline double TickStepSeconds(double viewSeconds, double pointsPerSecond, float s) {
    constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    if (viewSeconds <= 10.0) return 1.0;
    const double room = 80.0 * static_cast<double>(s);
    for (const double step : kSteps)
        if (step * pointsPerSecond >= room) return step;
    return kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
}

// "-5 s" under a minute; "-1:30", "-1:00:00" beyond.
inline void FormatSecondsAgo(char (&out)[24], double seconds) {
    const long long t = std::llround(seconds);
    if (t < 60)
        std::snprintf(out, sizeof out, "-%lld s", t);
    else if (t < 3600)
        std::snprintf(out, sizeof out, "-%lld:%02lld", t / 60, t % 60);
    else
        std::snprintf(out, sizeof out, "-%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
}
