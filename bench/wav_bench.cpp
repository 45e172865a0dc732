// SaveWav against libsndfile: 10 s of 48 kHz stereo noise written as a 24-bit WAV file, both into
// the same temporary folder (tmpfs when /dev/shm exists, so the disk does not dominate). The goal
// is SaveWav at no more than 0.8 times libsndfile's time; the ratio is printed after the runs.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "bench/benchmark_compat.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int64_t kFrames = 10 * kRate;

struct Noise {
    std::vector<float> left, right, interleaved;
    Noise() : left(kFrames), right(kFrames), interleaved(2 * kFrames) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int64_t i = 0; i < kFrames; ++i) {
            left[i] = dist(rng);
            right[i] = dist(rng);
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

const Noise& TheNoise() {
    static const Noise noise;
    return noise;
}

fs::path Folder() {
    static const TempDir folder(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    return folder.path();
}

void BM_SaveWavPcm24(benchmark::State& state) {
    const Noise& noise = TheNoise();
    const float* channels[2] = {noise.left.data(), noise.right.data()};
    const fs::path path = Folder() / "savewav.wav";
    for (auto _ : state) {
        if (!kelp_audio::wav_detail::SaveWav(path, channels, 2, kFrames, kRate, kelp_audio::TWavFormat::Pcm24)) {
            state.SkipWithError("SaveWav failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrames * 6);
}
BENCHMARK(BM_SaveWavPcm24)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// libsndfile takes interleaved frames: the same samples, already interleaved outside the timing.
void BM_LibsndfilePcm24(benchmark::State& state) {
    const Noise& noise = TheNoise();
    const std::string path = (Folder() / "sndfile.wav").string();
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr) {
            state.SkipWithError("sf_open failed");
            break;
        }
        const sf_count_t written = sf_writef_float(file, noise.interleaved.data(), kFrames);
        sf_close(file);
        if (written != kFrames) {
            state.SkipWithError("sf_writef_float failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrames * 6);
}
BENCHMARK(BM_LibsndfilePcm24)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Collects the mean time per iteration of each benchmark to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Repetitions give several runs per benchmark: their average is the figure.
        for (const Run& run : runs) {
            if (bench_compat::Failed(run) || run.run_type != Run::RT_Iteration) continue;
            Mean& m = ms_[run.run_name.function_name];
            m.real += run.GetAdjustedRealTime();  // in the benchmark's unit, milliseconds
            m.cpu += run.GetAdjustedCPUTime();
            ++m.count;
        }
    }
    void PrintRatio() const {
        const auto ours = ms_.find("BM_SaveWavPcm24");
        const auto theirs = ms_.find("BM_LibsndfilePcm24");
        if (ours == ms_.end() || theirs == ms_.end()) return;
        const Mean& a = ours->second;
        const Mean& b = theirs->second;
        std::printf("SaveWav %.3f ms, libsndfile %.3f ms, ratio %.2f (goal <= 0.80); CPU time ratio %.2f\n",
                    a.real / a.count, b.real / b.count, (a.real / a.count) / (b.real / b.count),
                    (a.cpu / a.count) / (b.cpu / b.count));
    }

private:
    struct Mean {
        double real = 0;
        double cpu = 0;
        int count = 0;
    };
    std::map<std::string, Mean> ms_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
