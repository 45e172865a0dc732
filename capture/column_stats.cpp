// The column scan (see column_stats.h).
#include "capture/column_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>  // other processors take the plain loop
#endif

namespace {

// The careful pass: non-finite samples (a broken source) are left out, so they never reach the
// drawing coordinates. A column without a single finite sample is drawn as silence.
ColumnSums SumSkippingNonFinite(const float* p, int64_t n) {
    // Opposite infinities are the neutral start: the first finite sample replaces both extremes.
    float vmin = std::numeric_limits<float>::infinity();
    float vmax = -std::numeric_limits<float>::infinity();
    double sumsq = 0.0;
    int64_t finite = 0;
    for (int64_t i = 0; i < n; ++i) {
        const float v = p[i];
        if (!std::isfinite(v)) continue;
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
        sumsq += static_cast<double>(v) * static_cast<double>(v);
        ++finite;
    }
    // Without this return a column of NaNs alone would hand out vmin = +infinity and vmax =
    // -infinity. The default result has finite == 0, which FinishSums and JoinSums treat as
    // nothing to add.
    if (finite == 0) return {};
    return {vmin, vmax, sumsq, finite};
}

#if defined(__SSE2__)
// Folds four lanes into one: movehl lays lanes 2 and 3 over lanes 0 and 1, then the shuffle brings
// lane 1 down to lane 0. {4, 1, 3, 2} leaves 3 and 1 in the low lanes, then 1.
float HorizontalMin(__m128 v) {
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    v = _mm_min_ss(v, _mm_shuffle_ps(v, v, 1));
    return _mm_cvtss_f32(v);
}
float HorizontalMax(__m128 v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    v = _mm_max_ss(v, _mm_shuffle_ps(v, v, 1));
    return _mm_cvtss_f32(v);
}
double HorizontalSum(__m128d v) { return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v))); }
#endif

}  // namespace

ColumnStats ScanColumn(const float* p, int64_t n) { return FinishSums(SumColumn(p, n)); }

ColumnStats FinishSums(const ColumnSums& s) {
    if (s.finite <= 0) return {};
    return {s.vmin, s.vmax, static_cast<float>(std::sqrt(s.sumsq / static_cast<double>(s.finite)))};
}

ColumnSums JoinSums(const ColumnSums& a, const ColumnSums& b) {
    // An empty side is passed over rather than merged: its zeros would enter the extremes, so
    // {0.2, 0.5} joined with it would get a minimum of 0.
    if (a.finite <= 0) return b;
    if (b.finite <= 0) return a;
    // Adding squares and counts keeps the weighting right: three samples of 1.0 and one of 0.0
    // join to a sum of 3 over 4 samples.
    return {std::min(a.vmin, b.vmin), std::max(a.vmax, b.vmax), a.sumsq + b.sumsq, a.finite + b.finite};
}

// Three loops share the index i, each taking up where the last stopped: n = 14 goes as 8 + 4 + 2
// with SSE2, as 4 + 4 + 4 + 2 without.
ColumnSums SumColumn(const float* p, int64_t n) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float mn0 = kInf, mn1 = kInf, mn2 = kInf, mn3 = kInf;
    float mx0 = -kInf, mx1 = -kInf, mx2 = -kInf, mx3 = -kInf;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int64_t i = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128 mn = _mm_set1_ps(kInf);
        __m128 mx = _mm_set1_ps(-kInf);
        __m128d q0 = _mm_setzero_pd(), q1 = q0, q2 = q0, q3 = q0;
        for (; i + 8 <= n; i += 8) {
            const __m128 a = _mm_loadu_ps(p + i);
            const __m128 b = _mm_loadu_ps(p + i + 4);
            mn = _mm_min_ps(mn, _mm_min_ps(a, b));
            mx = _mm_max_ps(mx, _mm_max_ps(a, b));
            // Samples are widened to double before squaring, so each register of four floats
            // becomes two pairs, and q0 to q3 hold two running sums apiece.
            const __m128d a0 = _mm_cvtps_pd(a), a1 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
            const __m128d b0 = _mm_cvtps_pd(b), b1 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
            q0 = _mm_add_pd(q0, _mm_mul_pd(a0, a0));
            q1 = _mm_add_pd(q1, _mm_mul_pd(a1, a1));
            q2 = _mm_add_pd(q2, _mm_mul_pd(b0, b0));
            q3 = _mm_add_pd(q3, _mm_mul_pd(b1, b1));
        }
        // The vector results go into the first scalar accumulators, and the loops below carry on
        // from them. The other three still hold their neutral starting values.
        mn0 = HorizontalMin(mn);
        mx0 = HorizontalMax(mx);
        s0 = HorizontalSum(_mm_add_pd(_mm_add_pd(q0, q1), _mm_add_pd(q2, q3)));
    }
#endif
    for (; i + 4 <= n; i += 4) {
        const float a = p[i], b = p[i + 1], c = p[i + 2], d = p[i + 3];
        mn0 = std::min(mn0, a);
        mn1 = std::min(mn1, b);
        mn2 = std::min(mn2, c);
        mn3 = std::min(mn3, d);
        mx0 = std::max(mx0, a);
        mx1 = std::max(mx1, b);
        mx2 = std::max(mx2, c);
        mx3 = std::max(mx3, d);
        s0 += static_cast<double>(a) * static_cast<double>(a);
        s1 += static_cast<double>(b) * static_cast<double>(b);
        s2 += static_cast<double>(c) * static_cast<double>(c);
        s3 += static_cast<double>(d) * static_cast<double>(d);
    }
    for (; i < n; ++i) {
        const float v = p[i];
        mn0 = std::min(mn0, v);
        mx0 = std::max(mx0, v);
        s0 += static_cast<double>(v) * static_cast<double>(v);
    }
    const double sumsq = (s0 + s1) + (s2 + s3);
    // This test comes before the extremes are used: comparisons with NaN are false, so a column
    // holding one may have wrong extremes too, and everything is taken again from p.
    if (!std::isfinite(sumsq)) return SumSkippingNonFinite(p, n);
    // An empty column has a finite sum of 0 and passes the test above; this keeps the starting
    // infinities out of its result.
    if (n <= 0) return {};
    const float vmin = std::min(std::min(mn0, mn1), std::min(mn2, mn3));
    const float vmax = std::max(std::max(mx0, mx1), std::max(mx2, mx3));
    return {vmin, vmax, sumsq, n};
}

// Squaring an RMS and multiplying by its frames gives back the sum of squares. Parts of 100 frames
// at 0.5 and 50 at 0.2 give (25 + 2) / 150 = 0.18, an RMS of about 0.424.
ColumnStats CombineStats(const ColumnStats* parts, int64_t count, int64_t frames, int64_t lastFrames) {
    if (count <= 0) return {};
    ColumnStats out = parts[0];
    double sumsq = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        // A single part is also the last one, so it is weighted by lastFrames, which matches the
        // total below.
        const double n = static_cast<double>(i + 1 == count ? lastFrames : frames);
        out.vmin = std::min(out.vmin, parts[i].vmin);
        out.vmax = std::max(out.vmax, parts[i].vmax);
        sumsq += static_cast<double>(parts[i].rms) * static_cast<double>(parts[i].rms) * n;
    }
    const double total = static_cast<double>(frames) * static_cast<double>(count - 1) + static_cast<double>(lastFrames);
    out.rms = total > 0.0 ? static_cast<float>(std::sqrt(sumsq / total)) : 0.0f;
    return out;
}
