// The statistics the wave area draws for one column of one lane: the floor division that places
// columns on absolute frame numbers and the min/max/RMS scan of a column's frames. Apart from the
// drawing so the kept columns, their full recompute, the frame benchmark and the history's
// summaries share the very scan.
#pragma once

#include <cstdint>

// Statistics of one lane over one column's frames.
struct ColumnStats {
    float vmin = 0.0f;
    float vmax = 0.0f;
    float rms = 0.0f;
};

// Floor division, also for negative frame numbers: columns sit on multiples of the step counted
// from absolute frame 0, and C++ division would move the first column of a history that begins
// before frame 0 one step to the right.
inline int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One pass for minimum, maximum and the double-precision sum of squares: a whole history is
// scanned at once after a resize or a new length, so it takes eight samples per step where the
// processor allows and keeps several sums going at once (their order differs from a plain
// running sum only in the last bits). A non-finite sample makes the sum non-finite (a finite float squared cannot
// overflow a double), and only then is the column scanned again, skipping such samples.
ColumnStats ScanColumn(const float* p, int64_t n);

// What ScanColumn works from, kept so that stretches read at different times can be joined
// exactly (the newest column of a live view grows by the frames of each frame): the extremes, the
// sum of squares and the count of the finite samples.
struct ColumnSums {
    float vmin = 0.0f;
    float vmax = 0.0f;
    double sumsq = 0.0;
    int64_t finite = 0;
};
ColumnSums SumColumn(const float* p, int64_t n);
ColumnStats FinishSums(const ColumnSums& s);
ColumnSums JoinSums(const ColumnSums& a, const ColumnSums& b);

// The statistics of consecutive stretches taken together, each `frames` long (the last may be
// shorter: `lastFrames`): the smallest minimum, the largest maximum, the RMS of them all.
ColumnStats CombineStats(const ColumnStats* parts, int64_t count, int64_t frames, int64_t lastFrames);
