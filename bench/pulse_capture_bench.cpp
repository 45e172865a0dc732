// The Linux capture backend on a private PulseAudio server: how long Start takes to deliver audio,
// how soon played sound shows up in the callback, and what the capture thread costs per second of
// audio; and the same for an application source beside the device it plays on. Run it through the
// harness: scripts/pulse-server run build/bench/pulse_capture_bench
// (started directly, it re-runs itself that way).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/linux/capture_options.h"
#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const pulse_rig::RigSink kSinks[] = {pulse_rig::kStereo44, pulse_rig::kSurround48, pulse_rig::kMono48};

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A freshly started server's sinks take up to ~1.5 s to settle (a null sink works in 2 s blocks
// until its keep-alive stream flows): one untimed start and first block before measuring.
void WarmUp(LoopbackCapture& capture, const std::string& id) {
    std::atomic<bool> seen{false};
    if (pulse_rig::StartSettled(capture, id, [&](const float*, std::size_t) { seen = true; }))
        pulse_rig::WaitUntil([&] { return seen.load(); }, 3s);
    capture.Stop();
}

// Start() until the first block reaches the callback (the connection is made anew by each Start).
void BM_StartToFirstBlock(benchmark::State& state) {
    const pulse_rig::RigSink& sink = kSinks[state.range(0)];
    state.SetLabel(sink.id);
    auto capture = CreateLoopbackCapture();
    WarmUp(*capture, sink.id);
    double startCallSeconds = 0.0;
    for (auto _ : state) {
        std::atomic<bool> seen{false};
        Clock::time_point first;
        const auto t0 = Clock::now();
        if (!pulse_rig::StartSettled(*capture, sink.id, [&](const float*, std::size_t) {
                if (!seen) {
                    first = Clock::now();
                    seen = true;
                }
            })) {
            state.SkipWithError(capture->LastError().c_str());
            return;
        }
        startCallSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!pulse_rig::WaitUntil([&] { return seen.load(); }, 3s)) {
            state.SkipWithError("no block within 3 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(first - t0).count());
        capture->Stop();
    }
    state.counters["start_call_ms"] = 1000.0 * startCallSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartToFirstBlock)->DenseRange(0, 2)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Writes the samples into a player's pipe (a short write is the player gone: the wait then fails).
void WriteAll(int fd, const std::vector<float>& samples) {
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
        const ssize_t n = write(fd, bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Notes when the first block carrying sound arrives after it was armed (audio thread).
struct SoundWatch {
    std::atomic<bool> armed{false};
    std::atomic<bool> heard{false};
    Clock::time_point heardAt;

    AudioCallback Callback() {
        return [this](const float* data, std::size_t frames) {
            if (!armed || heard) return;
            for (std::size_t i = 0; i < 2 * frames; ++i) {
                if (std::fabs(data[i]) > 0.01f) {
                    heardAt = Clock::now();
                    heard = true;
                    return;
                }
            }
        };
    }
};

// With the capture running: from starting a player (paplay of a short tone) to the first block
// that carries sound. Includes the player's own start-up and connection.
void BM_PlaybackToFirstSoundBlock(benchmark::State& state) {
    const pulse_rig::RigSink& sink = kSinks[state.range(0)];
    state.SetLabel(sink.id);
    TempDir dir;
    const auto tone = dir.path() / "tone.wav";
    if (!pulse_rig::WriteTone(tone, sink.rate, std::vector<double>(sink.channels, 0.5), 0.1)) {
        state.SkipWithError("sox could not write the tone");
        return;
    }
    SoundWatch watch;
    auto capture = CreateLoopbackCapture();
    WarmUp(*capture, sink.id);
    if (!pulse_rig::StartSettled(*capture, sink.id, watch.Callback())) {
        state.SkipWithError(capture->LastError().c_str());
        return;
    }
    std::this_thread::sleep_for(200ms);
    for (auto _ : state) {
        watch.heard = false;
        watch.armed = true;
        const auto t0 = Clock::now();
        const pid_t player = pulse_rig::Spawn({"paplay", "-d", sink.id, "--channel-map", sink.channelMap, tone.string()});
        const bool ok = pulse_rig::WaitUntil([&] { return watch.heard.load(); }, 3s);
        watch.armed = false;
        pulse_rig::Wait(player);
        if (!ok) {
            state.SkipWithError("the tone never arrived");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.heardAt - t0).count());
        std::this_thread::sleep_for(100ms);  // let the tone pass before the next round
    }
}
BENCHMARK(BM_PlaybackToFirstSoundBlock)->DenseRange(0, 2)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// With the capture running and a player already connected but idle (pacat reading a pipe): from
// writing a tone into the player to the first block that carries it. This leaves out the player's
// start-up and shows the path through the server and the capture.
void BM_PlayerWriteToFirstSoundBlock(benchmark::State& state) {
    const pulse_rig::RigSink& sink = kSinks[state.range(0)];
    state.SetLabel(sink.id);
    std::vector<float> tone(static_cast<std::size_t>(sink.rate / 10) * sink.channels);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i / sink.channels) / sink.rate;
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * t));
    }
    SoundWatch watch;
    auto capture = CreateLoopbackCapture();
    WarmUp(*capture, sink.id);
    if (!pulse_rig::StartSettled(*capture, sink.id, watch.Callback())) {
        state.SkipWithError(capture->LastError().c_str());
        return;
    }
    int input = -1;
    const pid_t player = pulse_rig::SpawnWithInput(
        {"pacat", "-p", "-d", sink.id, "--raw", "--format=float32le", "--rate=" + std::to_string(sink.rate),
         "--channels=" + std::to_string(sink.channels), "--channel-map=" + std::string(sink.channelMap),
         "--latency-msec=10"},
        input);
    if (player < 0) {
        state.SkipWithError("pacat did not start");
        return;
    }
    std::this_thread::sleep_for(300ms);  // connected and idle
    bool ok = true;
    for (auto _ : state) {
        watch.heard = false;
        watch.armed = true;
        const auto t0 = Clock::now();
        WriteAll(input, tone);
        ok = pulse_rig::WaitUntil([&] { return watch.heard.load(); }, 3s);
        watch.armed = false;
        if (!ok) break;
        state.SetIterationTime(std::chrono::duration<double>(watch.heardAt - t0).count());
        std::this_thread::sleep_for(300ms);  // the tone plays out and the player runs dry again
    }
    close(input);
    pulse_rig::Wait(player);
    if (!ok) state.SkipWithError("the tone never arrived");
}
BENCHMARK(BM_PlayerWriteToFirstSoundBlock)->DenseRange(0, 2)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU time of the capture (main-loop) thread per second of captured audio, read with
// RUSAGE_THREAD from inside the callback; the process's CPU time over the same span beside it.
void BM_CaptureCpuPerAudioSecond(benchmark::State& state) {
    const pulse_rig::RigSink& sink = kSinks[state.range(0)];
    state.SetLabel(sink.id);
    std::atomic<double> threadCpu{0.0};
    std::atomic<std::size_t> frames{0};
    std::atomic<std::size_t> blocks{0};
    auto capture = CreateLoopbackCapture();
    WarmUp(*capture, sink.id);
    if (!pulse_rig::StartSettled(*capture, sink.id, [&](const float*, std::size_t n) {
            frames += n;
            ++blocks;
            threadCpu = ThreadCpuSeconds();
        })) {
        state.SkipWithError(capture->LastError().c_str());
        return;
    }
    std::this_thread::sleep_for(300ms);
    double cpu = 0.0, processCpu = 0.0, audio = 0.0;
    const std::size_t blocks0 = blocks, frames0 = frames;
    for (auto _ : state) {
        rusage p0{}, p1{};
        getrusage(RUSAGE_SELF, &p0);
        const double c0 = threadCpu;
        const std::size_t f0 = frames;
        std::this_thread::sleep_for(2s);
        const double c1 = threadCpu;
        const std::size_t f1 = frames;
        getrusage(RUSAGE_SELF, &p1);
        const double seconds = static_cast<double>(f1 - f0) / sink.rate;
        const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
        cpu += c1 - c0;
        processCpu += tv(p1.ru_utime) + tv(p1.ru_stime) - tv(p0.ru_utime) - tv(p0.ru_stime);
        audio += seconds;
        state.SetIterationTime((c1 - c0) / seconds);
    }
    const double blockCount = static_cast<double>(blocks - blocks0);
    state.counters["blocks_per_audio_s"] = blockCount / audio;
    state.counters["frames_per_block"] = static_cast<double>(frames - frames0) / blockCount;
    capture->Stop();
    state.counters["thread_cpu_ms_per_audio_s"] = 1000.0 * cpu / audio;
    state.counters["process_cpu_ms_per_audio_s"] = 1000.0 * processCpu / audio;
}
BENCHMARK(BM_CaptureCpuPerAudioSecond)->DenseRange(0, 2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Application sources beside the device they play on (the default, 44.1 kHz stereo sink). Arg 0:
// the device; 1: the application "bench-tone", whose streams the players below belong to.
std::string SourceOf(const benchmark::State& state) {
    return state.range(0) == 0 ? std::string(pulse_rig::kStereo44.id) : std::string("app:bench-tone");
}

std::vector<std::string> BenchPlayer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"--property=application.process.binary=bench-tone",
                                     "--property=application.name=Bench tone", "-d", pulse_rig::kStereo44.id};
    argv.insert(argv.begin(), args.front());
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return argv;
}

// From the application's first sample to its first non-silent block in the history. The player
// (pacat on a pipe) is connected and idle, so its stream and, for the application source, the
// stream's monitor already exist: this is the path through the server, the queue and the mix.
void BM_AppFirstSampleToHistory(benchmark::State& state) {
    const int rate = pulse_rig::kStereo44.rate;
    state.SetLabel(state.range(0) == 0 ? "device" : "application");
    std::vector<float> tone(static_cast<std::size_t>(rate / 10) * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i / 2) / rate));
    SoundWatch watch;
    auto capture = CreateLoopbackCapture();
    WarmUp(*capture, SourceOf(state));
    if (!pulse_rig::StartSettled(*capture, SourceOf(state), watch.Callback())) {
        state.SkipWithError(capture->LastError().c_str());
        return;
    }
    int input = -1;
    const pid_t player = pulse_rig::SpawnWithInput(
        BenchPlayer({"pacat", "-p", "--raw", "--format=float32le", "--rate=" + std::to_string(rate), "--channels=2",
                     "--latency-msec=10"}),
        input);
    if (player < 0) {
        state.SkipWithError("pacat did not start");
        return;
    }
    std::this_thread::sleep_for(500ms);  // connected, idle, and its monitor linked
    bool ok = true;
    for (auto _ : state) {
        watch.heard = false;
        watch.armed = true;
        const auto t0 = Clock::now();
        WriteAll(input, tone);
        ok = pulse_rig::WaitUntil([&] { return watch.heard.load(); }, 3s);
        watch.armed = false;
        if (!ok) break;
        state.SetIterationTime(std::chrono::duration<double>(watch.heardAt - t0).count());
        std::this_thread::sleep_for(300ms);
    }
    close(input);
    pulse_rig::Wait(player);
    capture->Stop();
    if (!ok) state.SkipWithError("the tone never arrived");
}
BENCHMARK(BM_AppFirstSampleToHistory)->DenseRange(0, 1)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// From starting a new player of the application (paplay) to the first non-silent block: the
// player's start-up, then for the application source the new stream's pick-up (event, query,
// monitor stream linked, prime).
void BM_AppNewStreamToHistory(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "device" : "application");
    TempDir dir;
    const auto tone = dir.path() / "tone.wav";
    // Long enough to outlast a slow pick-up (PipeWire links the monitor after 0.3 s or more):
    // a tone that ends before its stream is picked up is never heard at all.
    if (!pulse_rig::WriteTone(tone, pulse_rig::kStereo44.rate, {0.5, 0.5}, 1.0)) {
        state.SkipWithError("sox could not write the tone");
        return;
    }
    SoundWatch watch;
    auto capture = CreateLoopbackCapture();
    WarmUp(*capture, SourceOf(state));
    if (!pulse_rig::StartSettled(*capture, SourceOf(state), watch.Callback())) {
        state.SkipWithError(capture->LastError().c_str());
        return;
    }
    std::this_thread::sleep_for(200ms);
    for (auto _ : state) {
        watch.heard = false;
        watch.armed = true;
        const auto t0 = Clock::now();
        const pid_t player = pulse_rig::Spawn(BenchPlayer({"paplay", tone.string()}));
        const bool ok = pulse_rig::WaitUntil([&] { return watch.heard.load(); }, 3s);
        watch.armed = false;
        pulse_rig::Wait(player);
        if (!ok) {
            state.SkipWithError("the tone never arrived");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.heardAt - t0).count());
        std::this_thread::sleep_for(100ms);
    }
    capture->Stop();
}
BENCHMARK(BM_AppNewStreamToHistory)->DenseRange(0, 1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU of the capture per second of audio while three streams of the application play: the
// application source (three monitor streams, the clock and the mix) beside the device source
// (one monitor stream) recording the same sink. Counted for the whole process (the callback runs
// on the capture's loop thread; nothing else of this program works meanwhile).
void BM_ThreeStreamsCpuPerAudioSecond(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "device" : "application");
    TempDir dir;
    const double hz[] = {440.0, 1000.0, 1500.0};
    std::vector<pid_t> players;
    for (double f : hz) {
        const auto tone = dir.path() / ("tone" + std::to_string(static_cast<int>(f)) + ".wav");
        if (!pulse_rig::WriteTone(tone, pulse_rig::kStereo44.rate, {0.2, 0.2}, 9.0, f)) {
            state.SkipWithError("sox could not write the tone");
            return;
        }
        players.push_back(pulse_rig::Spawn(BenchPlayer({"paplay", tone.string()})));
    }
    std::atomic<std::size_t> frames{0};
    auto capture = CreateLoopbackCapture();
    if (!pulse_rig::StartSettled(*capture, SourceOf(state), [&](const float*, std::size_t n) { frames += n; })) {
        state.SkipWithError(capture->LastError().c_str());
        return;
    }
    std::this_thread::sleep_for(500ms);
    double cpu = 0.0, audio = 0.0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    for (auto _ : state) {
        rusage p0{}, p1{};
        getrusage(RUSAGE_SELF, &p0);
        const std::size_t f0 = frames;
        std::this_thread::sleep_for(2s);
        getrusage(RUSAGE_SELF, &p1);
        const double spent = seconds(p1.ru_utime) + seconds(p1.ru_stime) - seconds(p0.ru_utime) - seconds(p0.ru_stime);
        const double heard = static_cast<double>(frames - f0) / pulse_rig::kStereo44.rate;
        cpu += spent;
        audio += heard;
        state.SetIterationTime(spent / heard);
    }
    capture->Stop();
    for (pid_t p : players) {
        kill(p, SIGTERM);
        pulse_rig::Wait(p);
    }
    state.counters["process_cpu_ms_per_audio_s"] = 1000.0 * cpu / audio;
}
BENCHMARK(BM_ThreeStreamsCpuPerAudioSecond)->DenseRange(0, 1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const std::string missing = pulse_rig::MissingServer(); !missing.empty()) {
        if (std::getenv("WAVEPLUCK_PULSE_DIR")) {
            std::fprintf(stderr, "pulse_capture_bench: %s\n", missing.c_str());
            return 1;
        }
        // Never measure against a real server: run under the private one instead.
        std::vector<char*> args = {const_cast<char*>(WAVEPLUCK_PULSE_HARNESS), const_cast<char*>("run")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror("pulse_capture_bench: cannot start " WAVEPLUCK_PULSE_HARNESS);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
