// The capture ring's two hot paths: the audio thread's write of 480-frame blocks, and the UI
// thread's per-frame snapshot of 10 s at 48 kHz next to a bare memcpy of the same bytes.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "capture/capture_ring.h"

namespace {

std::vector<float> Noise(size_t n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

void BM_RingWrite480(benchmark::State& state) {
    CaptureRing ring;
    ring.Configure(48000, 10.0);
    const std::vector<float> block = Noise(2 * 480);
    for (auto _ : state) {
        ring.Write(block.data(), 480);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 480);  // items are frames: target >= 200 M/s
}
BENCHMARK(BM_RingWrite480);

void BM_Snapshot10s(benchmark::State& state) {
    CaptureRing ring;
    ring.Configure(48000, 10.0);
    const std::vector<float> block = Noise(2 * 4800);
    for (int i = 0; i < 100 + 37; ++i) ring.Write(block.data(), 4800);  // wrapped, writePos inside
    kelp_audio::TStereoSampleT<float> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.Snapshot(out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * 480000 * int64_t(sizeof(float)));
}
BENCHMARK(BM_Snapshot10s);

// The reference: the same bytes copied with two plain memcpy calls.
void BM_Memcpy10sReference(benchmark::State& state) {
    const std::vector<float> left = Noise(480000), right = Noise(480000);
    std::vector<float> a(480000), b(480000);
    for (auto _ : state) {
        std::memcpy(a.data(), left.data(), 480000 * sizeof(float));
        std::memcpy(b.data(), right.data(), 480000 * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * 480000 * int64_t(sizeof(float)));
}
BENCHMARK(BM_Memcpy10sReference);

}  // namespace

RATIO_BENCHMARK_MAIN(RatioReporter::Pair{"BM_Snapshot10s", "BM_Memcpy10sReference", 1.5})
