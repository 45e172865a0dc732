// The audition on the private PulseAudio, heard at the default sink's monitor: the time from the
// Start call (what Enter does) to the first sound there, median and max over 20 tries, beside
// paplay of the same samples started the same way; and the loop's seam: 100 passes of a 0.1 s
// span compared sample by sample, counting frames inserted and missing. Prints its figures.
// Run it through the harness: scripts/pulse-server run build/bench/audition_bench (started
// directly, it re-runs itself that way).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "playback/linux/pulse/pulse_audition.h"
#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/playback/monitor_recorder.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = pulse_rig::kStereo44.rate;
constexpr int kTries = 20;

class Samples final : public AuditionSource {
public:
    explicit Samples(std::vector<float> s) : s_(std::move(s)) {}
    int32_t Rate() const override { return kRate; }
    int64_t Frames() const override { return static_cast<int64_t>(s_.size() / 2); }
    void Read(int64_t at, int64_t n, float* out) override { std::copy_n(s_.data() + 2 * at, 2 * n, out); }
    const std::vector<float>& All() const { return s_; }

private:
    std::vector<float> s_;
};

// The tone pulse_rig::WriteTone writes (a 1 kHz sine at half scale in both channels).
std::vector<float> Tone(double seconds) {
    const auto n = static_cast<size_t>(seconds * kRate);
    std::vector<float> s(2 * n);
    for (size_t i = 0; i < n; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
    return s;
}

// Every frame different: the seam cannot hide in a repeating wave.
std::vector<float> Noise(int64_t frames) {
    std::vector<float> s(static_cast<size_t>(2 * frames));
    uint32_t x = 12345;
    for (float& v : s) {
        x = x * 1664525u + 1013904223u;
        const float r = static_cast<float>(x >> 8) / static_cast<float>(1u << 24);
        v = (r < 0.5f ? -1.0f : 1.0f) * (0.05f + 0.4f * r);
    }
    return s;
}

// Milliseconds from `t0` to the first sound the monitor got after frame `from` (a null sink renders
// a new stream at once, so it can come out a fraction of a millisecond "before" the call, within
// the recorder's chunk); NaN when none came within 3 s.
double FirstSoundMs(const MonitorRecorder& rec, int64_t from, Clock::time_point t0) {
    int64_t at = -1;
    pulse_rig::WaitUntil([&] { return (at = rec.FirstSound(from)) >= 0; }, 3s);
    if (at < 0) return std::nan("");
    return std::chrono::duration<double, std::milli>(rec.ArrivalOf(at) - t0).count();
}

void Report(const char* what, std::vector<double> ms, const char* target) {
    const auto silent = std::count_if(ms.begin(), ms.end(), [](double v) { return std::isnan(v); });
    ms.erase(std::remove_if(ms.begin(), ms.end(), [](double v) { return std::isnan(v); }), ms.end());
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::printf("%-44s no sound reached the monitor\n", what);
        return;
    }
    std::printf("%-44s median %6.1f ms   max %6.1f ms   (%zu tries, %ld silent)%s\n", what, ms[ms.size() / 2],
                ms.back(), ms.size(), static_cast<long>(silent), target);
}

bool WaitIdle(const Audition& a) {
    return pulse_rig::WaitUntil([&] { return a.State() != AuditionState::Starting && a.State() != AuditionState::Playing; }, 5s);
}

void Latency(MonitorRecorder& rec) {
    const auto tone = std::make_shared<Samples>(Tone(0.2));
    TempDir dir;
    const auto file = dir.path() / "tone.wav";
    pulse_rig::WriteTone(file, kRate, {0.5, 0.5}, 0.2);

    // Each try: a pause, the start timed from the call to the first sound, then its end.
    const auto tries = [&](const std::function<void()>& start, const std::function<void()>& end) {
        std::vector<double> ms;
        for (int i = 0; i < kTries; ++i) {
            std::this_thread::sleep_for(150ms);
            const int64_t from = rec.Frames();
            const auto t0 = Clock::now();
            start();
            ms.push_back(FirstSoundMs(rec, from, t0));
            end();
        }
        return ms;
    };
    // The program keeps its connection between auditions: every Start but its first one.
    auto audition = CreatePulseAudition();
    audition->Start(tone, false);
    WaitIdle(*audition);
    const std::vector<double> kept = tries([&] { audition->Start(tone, false); }, [&] { WaitIdle(*audition); });
    // The first Start of an audition: it connects as well.
    std::unique_ptr<Audition> first;
    const std::vector<double> fresh = tries(
        [&] {
            first = CreatePulseAudition();
            first->Start(tone, false);
        },
        [&] { WaitIdle(*first); });
    // The reference: paplay of the same samples, timed from its start.
    pid_t player = -1;
    const std::vector<double> paplay =
        tries([&] { player = pulse_rig::Spawn({"paplay", file.string()}); }, [&] { pulse_rig::Wait(player); });
    Report("Start to first sound (connection kept)", kept, "   target <= 30 / 60 ms");
    Report("Start to first sound (first start, connects)", fresh, "");
    Report("paplay to first sound (reference)", paplay, "");
}

// Walks the recording from `first` (the span's frame `k0`) to `end` against endless passes of
// `span`: a frame that matches goes on; a mismatch is resolved as frames
// missing (the recording goes on later in the span) or inserted (the span goes on later in the
// recording), whichever is shorter.
void CountSeams(const std::vector<float>& rec, int64_t first, int64_t k0, int64_t end, const Samples& span,
                int64_t& inserted, int64_t& missing, int64_t& frames) {
    const std::vector<float>& s = span.All();
    const int64_t n = span.Frames();
    const float tol = 1e-4f;
    auto same = [&](int64_t r, int64_t k, int64_t len) {
        for (int64_t j = 0; j < len; ++j)
            for (int c = 0; c < 2; ++c) {
                const size_t ri = static_cast<size_t>(2 * (r + j) + c);
                if (ri >= rec.size() || std::fabs(rec[ri] - s[static_cast<size_t>(2 * ((k + j) % n) + c)]) > tol)
                    return false;
            }
        return true;
    };
    inserted = missing = 0;
    int64_t r = first, k = k0;
    while (r < end) {
        if (same(r, k, 1)) {
            ++r, ++k;
            continue;
        }
        int64_t d = 1;
        for (; d < n; ++d) {
            if (same(r, k + d, 16)) {
                missing += d, k += d;
                break;
            }
            if (same(r + d, k, 16)) {
                inserted += d, r += d;
                break;
            }
        }
        if (d == n) {
            ++inserted, ++r;  // nothing of the span there
        }

    }
    frames = k;
}

void Seam(MonitorRecorder& rec) {
    constexpr int kPasses = 100;
    const auto span = std::make_shared<Samples>(Noise(kRate / 10));
    auto audition = CreatePulseAudition();
    std::this_thread::sleep_for(200ms);
    const int64_t from = rec.Frames();
    audition->Start(span, true);
    pulse_rig::WaitUntil([&] { return audition->FramesHeard() >= kPasses * span->Frames(); }, 30s);
    audition->SetLoop(false);
    WaitIdle(*audition);
    std::this_thread::sleep_for(300ms);
    const std::vector<float> all = rec.Samples();
    const int64_t first = rec.FirstSound(from);
    if (first < 0) {
        std::printf("loop seam: no sound reached the monitor\n");
        return;
    }
    int64_t end = first;
    for (size_t i = static_cast<size_t>(2 * first); i < all.size(); ++i)
        if (std::fabs(all[i]) > 1e-4f) end = static_cast<int64_t>(i / 2) + 1;
    // The monitor misses the first milliseconds of a new stream: where is the span's frame 0?
    int64_t lostAtStart = 0;
    {
        int64_t ins = 0, mis = 0, f = 0;
        for (lostAtStart = 0; lostAtStart < kRate / 20; ++lostAtStart) {
            bool ok = true;
            for (int64_t j = 0; j < 64 && ok; ++j)
                ok = std::fabs(all[static_cast<size_t>(2 * (first + j))] -
                               span->All()[static_cast<size_t>(2 * (lostAtStart + j))]) <= 1e-4f;
            if (ok) break;
        }
        CountSeams(all, first, lostAtStart, end, *span, ins, mis, f);
        const double passes = static_cast<double>(f) / static_cast<double>(span->Frames());
        std::printf("loop seam: %.2f passes of %lld frames heard: %lld frames inserted, %lld missing "
                    "(after the %lld frames the monitor misses of a new stream)   target 0 / 0\n",
                    passes, static_cast<long long>(span->Frames()), static_cast<long long>(ins),
                    static_cast<long long>(mis), static_cast<long long>(lostAtStart));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::string missing = pulse_rig::MissingServer(); !missing.empty()) {
        if (std::getenv("WAVEPLUCK_PULSE_DIR")) {
            std::fprintf(stderr, "audition_bench: %s\n", missing.c_str());
            return 1;
        }
        std::vector<char*> args = {const_cast<char*>(WAVEPLUCK_PULSE_HARNESS), const_cast<char*>("run")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror("audition_bench: cannot start " WAVEPLUCK_PULSE_HARNESS);
        return 1;
    }
    MonitorRecorder rec(pulse_rig::kStereo44.id, kRate, 2);
    if (!rec.Error().empty()) {
        std::fprintf(stderr, "audition_bench: %s\n", rec.Error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(300ms);
    Latency(rec);
    Seam(rec);
    return 0;
}
