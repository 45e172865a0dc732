// Where the ruler labels the time and the wave area draws its grid: every second while the view
// spans 1 to 10 s, as it always did; over a longer or a shorter view, the smallest of the steps a
// clock is read in that leaves room between two labels (an hour's history at 1100 points gets a
// label every five minutes, not 3600 on top of each other; single samples get tenths of a
// millisecond).
#pragma once

#include <cmath>
#include <cstdio>

// Seconds between labelled ticks for a view of `viewSeconds` drawn at `pointsPerSecond`, at UI
// scale `s`.
inline double TickStepSeconds(double viewSeconds, double pointsPerSecond, float s) {
    constexpr double kSteps[] = {0.0001, 0.0002, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,
                                 2,      5,      10,     15,    30,    60,    120,  300,  600,  900,  1800, 3600, 7200};
    if (viewSeconds >= 1.0 && viewSeconds <= 10.0) return 1.0;
    const double room = 80.0 * static_cast<double>(s);
    for (const double step : kSteps)
        if (step * pointsPerSecond >= room) return step;
    return kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
}

// A tick's label: "-5 s" under a minute, "-1:30", "-1:00:00" beyond; below a second with the
// decimals the step needs ("-2.5 s", "-0.0150 s").
inline void FormatTickAgo(char (&out)[24], double seconds, double step) {
    if (step < 1.0) {
        const int decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        std::snprintf(out, sizeof out, "-%.*f s", decimals, seconds);
        return;
    }
    const long long t = std::llround(seconds);
    if (t < 60)
        std::snprintf(out, sizeof out, "-%lld s", t);
    else if (t < 3600)
        std::snprintf(out, sizeof out, "-%lld:%02lld", t / 60, t % 60);
    else
        std::snprintf(out, sizeof out, "-%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
}
