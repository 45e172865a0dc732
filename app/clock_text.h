// One way to say where a frame lies, the same in the ruler's read-out and the status bar: seconds
// before the newest frame of the history ("now"), "-12.345 s" below a minute, "-1:23.456" below an
// hour, "-1:02:03.456" beyond; with more decimals when the view is zoomed to single samples. The
// value is rounded to its last digit first and only then split, so it never reads "-0:60.000".
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

// Decimals that tell apart two positions a point apart at `framesPerPoint` and `rate`.
inline int ClockDecimals(double framesPerPoint, double rate) {
    const double secondsPerPoint = rate > 0.0 ? framesPerPoint / rate : 1.0;
    if (secondsPerPoint >= 0.001) return 3;
    if (secondsPerPoint >= 0.0001) return 4;
    return 5;
}

inline void FormatAgo(char (&out)[48], double secondsAgo, int decimals = 3) {
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const int64_t units = std::llround(std::fabs(secondsAgo) * static_cast<double>(scale));
    const char* sign = units == 0 ? "" : (secondsAgo > 0 ? "-" : "+");
    const int64_t whole = units / scale;
    const int64_t fraction = units % scale;
    if (whole < 60) {
        std::snprintf(out, sizeof out, "%s%lld.%0*lld s", sign, static_cast<long long>(whole), decimals,
                      static_cast<long long>(fraction));
    } else if (whole < 3600) {
        std::snprintf(out, sizeof out, "%s%lld:%02lld.%0*lld", sign, static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60), decimals, static_cast<long long>(fraction));
    } else {
        std::snprintf(out, sizeof out, "%s%lld:%02lld:%02lld.%0*lld", sign, static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60), decimals,
                      static_cast<long long>(fraction));
    }
}
