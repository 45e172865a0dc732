// The cost of one whole live UI frame (the new audio copied out of the ring plus every region,
// drawn headless with the fonts built) against a bare copy-and-scan of the whole history (copy
// the samples and scan them once for minimum, maximum and sum of squares), which is what every
// frame cost while each copied and scanned it all. A frame's own work follows the new audio, so
// its CPU time must not grow with the history's length or the rate (10 s against 2 s, 192 kHz
// against 48 kHz: at most 1.2 times) and stays under 0.15 of the bare loop at 10 s 48 kHz,
// 1920 x 1080. The same frame drawn from the full recompute of the columns is measured beside it.
// Also counts the heap allocations a frame makes once the first frames have sized every buffer;
// the target is none. Times are the thread's CPU time: the machine is shared with other work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/app.h"
#include "capture/column_stats.h"
#include "bench/ratio_reporter.h"
#include "tests/support/fake_capture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

// Every C++ allocation of the program is counted (the drawing code must make none per frame).
namespace {
std::atomic<long long> g_newCalls{0};
// Only the frame's own thread is counted: the history's worker allocates its blocks as it should.
thread_local bool t_counted = false;
std::atomic<long long> g_imguiAllocs{0};

void* CountedAlloc(std::size_t size) {
    if (t_counted) g_newCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    return nullptr;
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr double kPi = std::numbers::pi;

// Dear ImGui allocates through its own hooks, not operator new; those are counted too.
void* ImGuiAlloc(size_t size, void*) {
    g_imguiAllocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void ImGuiFree(void* p, void*) { std::free(p); }

// The least work a frame over this history can do: copy both channels (as the snapshot does) and
// scan each once for minimum, maximum and RMS with the wave area's own column scan.
struct BareLoop {
    std::vector<float> left, right;
    double sink = 0.0;

    void Run(const float* srcL, const float* srcR, size_t n) {
        left.resize(n);
        right.resize(n);
        std::memcpy(left.data(), srcL, n * sizeof(float));
        std::memcpy(right.data(), srcR, n * sizeof(float));
        for (const std::vector<float>* ch : {&left, &right}) {
            const ColumnStats c = ScanColumn(ch->data(), static_cast<int64_t>(n));
            sink += c.vmin + c.vmax + c.rms;
        }
        benchmark::DoNotOptimize(sink);
    }
};

// Where the frames' pictures go, as the renderer's textures take them: the pixels handed over are
// copied as an upload copies them, so the frame pays what it pays on screen.
class BenchTextures final : public WaveTextureHost {
public:
    ImTextureID Make(int width, int height) override {
        textures_.emplace_back(static_cast<size_t>(width) * static_cast<size_t>(height));
        return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(0x1000 + textures_.size() - 1));
    }
    void Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) override {
        std::vector<ImU32>& t = textures_[static_cast<size_t>(reinterpret_cast<intptr_t>(texture) - 0x1000)];
        std::memcpy(t.data() + static_cast<size_t>(first) * static_cast<size_t>(width), pixels,
                    sizeof(ImU32) * static_cast<size_t>(width) * static_cast<size_t>(rows));
    }
    void Free(ImTextureID) override {}

private:
    std::vector<std::vector<ImU32>> textures_;
};

// One App drawn headless, live, its ring full of music-like audio (a few tones and a little
// noise, peaks below full scale) at the given rate and length.
class Rig {
public:
    // `soundSeconds` of the music fill the newest part of the history (at most 30 s unless told;
    // older frames are silence).
    Rig(ImVec2 display, int rate, double seconds, double soundSeconds = 30.0) : home_(tmp_.path()) {
        ImGui::SetAllocatorFunctions(ImGuiAlloc, ImGuiFree, nullptr);
        ui_ = std::make_unique<HeadlessUi>(display);
        // As the desktop renderer does: one window's mesh may exceed 64K vertices.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        fake_platform::Reset();
        const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        if (std::filesystem::exists(font)) fake_platform::Get().fontFiles = {font};
        // A name as long as real ones: short names fit in std::string's own storage and would
        // hide the copy that DeviceName() returns.
        FakeCapture::onCreate = [rate](FakeCapture& c) {
            c.rate = rate;
            c.deviceName = "Built-in Audio Analog Stereo";
        };
        ui_->BuildFonts(app_);
        app_.Init(AppHost{&FakeCapture::Create, &textures_});
        app_.settings.bufferSeconds = static_cast<int32_t>(seconds);
        app_.ConfigureHistory(rate, seconds);
        capture_ = FakeCapture::last;

        // 30 s of sound at most, repeated for a longer fill.
        const size_t frames = static_cast<size_t>(rate * std::min(seconds, 30.0));
        block_.resize(2 * frames);
        uint32_t noise = 12345;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            noise = noise * 1664525u + 1013904223u;
            const float n = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.1f;
            const float env = static_cast<float>(0.5 + 0.4 * std::sin(2 * kPi * 0.7 * t));
            block_[2 * i] = env * static_cast<float>(0.6 * std::sin(2 * kPi * 220 * t) + 0.2 * std::sin(2 * kPi * 1375 * t)) + n;
            block_[2 * i + 1] = env * static_cast<float>(0.6 * std::sin(2 * kPi * 330 * t + 1)) - n;
        }
        if (soundSeconds <= 30.0) {
            capture_->Deliver(block_.data(), frames);
        } else {
            // A long fill is compressed as it is delivered, on this thread, ten seconds at a time
            // (faster than the worker's quarter-second round would take it); the worker then
            // takes over again.
            app_.history.Stop();
            const auto chunk = static_cast<size_t>(rate * 10);
            for (double done = 0.0; done < soundSeconds; done += 10.0) {
                for (size_t at = 0; at < chunk; at += frames) capture_->Deliver(block_.data(), std::min(frames, chunk - at));
                app_.history.TakeFinished();
            }
            app_.history.Configure(app_.ring, rate, app_.historyFrames);
        }
        perFrame_ = static_cast<size_t>(rate / 60);
        ui_->MouseMove(ImVec2(display.x * 0.6f, display.y * 0.4f));  // over the wave area: line and read-out
    }
    ~Rig() { FakeCapture::onCreate = nullptr; }

    // The audio thread's share between two frames: 1/60 s of new audio.
    void Deliver() {
        capture_->Deliver(block_.data() + 2 * cursor_, perFrame_);
        cursor_ = (cursor_ + perFrame_) % (block_.size() / 2 - perFrame_);
    }
    void Frame() {
        ui_->MakeCurrent();
        ui_->Frame(app_);
    }
    HeadlessUi& ui() { return *ui_; }
    App& app() { return app_; }

private:
    TempDir tmp_;
    ScopedHome home_;
    std::unique_ptr<HeadlessUi> ui_;
    BenchTextures textures_;
    App app_;
    FakeCapture* capture_ = nullptr;
    std::vector<float> block_;
    size_t perFrame_ = 0;
    size_t cursor_ = 0;
};

// CPU time of this thread: on a machine shared with other work the wall clock mostly measures
// the neighbours, so the ratio is taken on CPU time (the wall-clock figure is reported too).
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Live frames of `rig` as the benchmark's iterations, with the counters every case reports; the
// bare loop over the view's samples (at most 30 s of them) measured beside them. `input` runs
// before each frame (the wheel of a zoom or a pan), untimed.
template <typename Input>
void MeasureFrames(benchmark::State& state, Rig& rig, Input input) {
    t_counted = true;
    for (int i = 0; i < 5; ++i) {  // the first frames size every buffer
        input();
        rig.Deliver();
        rig.Frame();
    }

    const long long newBefore = g_newCalls.load();
    const long long imguiBefore = g_imguiAllocs.load();
    double frameSeconds = 0;
    double frameCpu = 0;
    double worstCpu = 0;
    for (auto _ : state) {
        input();
        rig.Deliver();
        const double c0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        rig.Frame();
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ThreadCpuSeconds() - c0;
        frameCpu += cpu;
        worstCpu = std::max(worstCpu, cpu);
        frameSeconds += dt;
        state.SetIterationTime(cpu);
    }
    const double frames = static_cast<double>(state.iterations());
    const long long newCalls = g_newCalls.load() - newBefore;
    const long long imguiAllocs = g_imguiAllocs.load() - imguiBefore;

    // The bare loop over the same samples, in the same run, for the ratio.
    BareLoop bare;
    const int64_t count = std::min<int64_t>(rig.app().view.count, 30LL * rig.app().view.sampleRate);
    std::vector<float> lanes[2] = {std::vector<float>(static_cast<size_t>(count)), std::vector<float>(static_cast<size_t>(count))};
    rig.app().view.source->ReadFloat(rig.app().headFrame - count, count, lanes[0].data(), lanes[1].data());
    const size_t n = static_cast<size_t>(count);
    bare.Run(lanes[0].data(), lanes[1].data(), n);
    int bareRuns = 0;
    const double b0 = ThreadCpuSeconds();
    double bareCpu = 0;
    while (bareCpu < 0.25 || bareRuns < 20) {
        bare.Run(lanes[0].data(), lanes[1].data(), n);
        ++bareRuns;
        bareCpu = ThreadCpuSeconds() - b0;
    }

    const double frameCpuMs = frameCpu / frames * 1e3;
    const double bareCpuMs = bareCpu / bareRuns * 1e3;
    state.counters["frame_wall_ms"] = frameSeconds / frames * 1e3;
    state.counters["frame_cpu_ms"] = frameCpuMs;
    state.counters["worst_cpu_ms"] = worstCpu * 1e3;
    state.counters["bare_cpu_ms"] = bareCpuMs;
    state.counters["ratio_to_bare"] = frameCpuMs / bareCpuMs;
    state.counters["new_per_frame"] = static_cast<double>(newCalls) / frames;
    state.counters["imgui_allocs_per_frame"] = static_cast<double>(imguiAllocs) / frames;
    state.counters["view_frames"] = static_cast<double>(rig.app().view.count);
    t_counted = false;
}

// `fullRecompute`: the columns are scanned afresh every frame, as before they were kept.
void BM_Frame(benchmark::State& state, float width, float height, int rate, double seconds, bool fullRecompute) {
    Rig rig(ImVec2(width, height), rate, seconds);
    rig.app().columns.recomputeEveryFrame = fullRecompute;
    MeasureFrames(state, rig, [] {});
}

// An hour of music, kept for every case that zooms into it (filling it takes a while).
Rig& HourRig() {
    static Rig rig(ImVec2(1100, 460), 48000, 3600.0, 3600.0);
    rig.ui().MakeCurrent();
    return rig;
}

// The live view of the hour at one zoom: "viewSeconds" from the whole hour down to 16 points a
// sample (the shortest view), the overview strip above it.
void BM_HourLive(benchmark::State& state, double viewSeconds) {
    Rig& rig = HourRig();
    rig.app().SetPaused(false);
    rig.app().settings.viewSeconds = viewSeconds;
    MeasureFrames(state, rig, [] {});
}

// A paused hour zoomed and panned by the wheel every frame, as a user hunting for a moment does:
// a notch in or out around a moving pointer, or a notch sideways, every frame.
void BM_HourWheel(benchmark::State& state) {
    Rig& rig = HourRig();
    App& app = rig.app();
    app.SetPaused(false);
    app.settings.viewSeconds = 3600.0;
    rig.Frame();
    app.SetPaused(true);
    int step = 0;
    MeasureFrames(state, rig, [&] {
        // 30 notches in, 30 sideways, 30 out, the pointer wandering over the area.
        const int phase = step / 30 % 3;
        const float x = 100.0f + static_cast<float>((step * 37) % 900);
        rig.ui().MouseMove(ImVec2(x, 250.0f));
        rig.ui().Shift(phase == 1);
        rig.ui().Wheel(phase == 2 ? -1.0f : 1.0f, 0.0f);
        if (phase == 1 && step % 2 == 1) rig.ui().Wheel(-2.0f, 0.0f);  // back and forth
        ++step;
    });
    rig.ui().Shift(false);
}

// The bare loop alone over a history of the same length and rate (silence: the scan's cost does
// not depend on the values), timed like the frames.
void BM_BareCopyAndScan(benchmark::State& state, int rate, double seconds) {
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<float> left(n, 0.0f), right(n, 0.0f);
    BareLoop bare;
    bare.Run(left.data(), right.data(), n);
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        bare.Run(left.data(), right.data(), n);
        state.SetIterationTime(ThreadCpuSeconds() - c0);
    }
}

BENCHMARK_CAPTURE(BM_Frame, live_10s_48k_1100x460, 1100.0f, 460.0f, 48000, 10.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, live_2s_48k_1920x1080, 1920.0f, 1080.0f, 48000, 2.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, live_10s_48k_1920x1080, 1920.0f, 1080.0f, 48000, 10.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, live_10s_192k_1920x1080, 1920.0f, 1080.0f, 192000, 10.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, live_10s_192k_1100x460, 1100.0f, 460.0f, 192000, 10.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, live_6s_48k_1100x460, 1100.0f, 460.0f, 48000, 6.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, live_3600s_48k_1100x460, 1100.0f, 460.0f, 48000, 3600.0, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, full_recompute_10s_48k_1920x1080, 1920.0f, 1080.0f, 48000, 10.0, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BareCopyAndScan, bare_10s_48k, 48000, 10.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The hour at every zoom, live (the newest N seconds), and wheeled about while paused.
BENCHMARK_CAPTURE(BM_HourLive, hour_view_3600s, 3600.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HourLive, hour_view_600s, 600.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HourLive, hour_view_60s, 60.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HourLive, hour_view_10s, 10.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HourLive, hour_view_1s, 1.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HourLive, hour_view_a_frame_a_point, 1068.0 / 48000.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HourLive, hour_view_16_points_a_frame, 0.001)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HourWheel)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Every zoom of an hour against the live frame of a 10 s history (the whole of it in view, no
// overview); the 10 s view of the hour against it says what the overview costs beside.
#define HOUR_AGAINST_10S(name) {"BM_HourLive/" name "/manual_time", "BM_Frame/live_10s_48k_1100x460/manual_time", 1.1}
RATIO_BENCHMARK_MAIN(HOUR_AGAINST_10S("hour_view_3600s"), HOUR_AGAINST_10S("hour_view_600s"),
                     HOUR_AGAINST_10S("hour_view_60s"), HOUR_AGAINST_10S("hour_view_10s"),
                     HOUR_AGAINST_10S("hour_view_1s"), HOUR_AGAINST_10S("hour_view_a_frame_a_point"),
                     HOUR_AGAINST_10S("hour_view_16_points_a_frame"),
                     {"BM_HourWheel/manual_time", "BM_Frame/live_10s_48k_1100x460/manual_time", 1.1},
                     {"BM_Frame/live_3600s_48k_1100x460/manual_time", "BM_Frame/live_6s_48k_1100x460/manual_time", 1.1},
                     {"BM_Frame/live_10s_48k_1920x1080/manual_time", "BM_Frame/live_2s_48k_1920x1080/manual_time", 1.2},
                     {"BM_Frame/live_10s_192k_1920x1080/manual_time", "BM_Frame/live_10s_48k_1920x1080/manual_time", 1.2},
                     {"BM_Frame/live_10s_48k_1920x1080/manual_time", "BM_BareCopyAndScan/bare_10s_48k/manual_time", 0.15});
