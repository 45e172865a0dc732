// `wavepluck --grab SECONDS` against the real running program: from the command's start until it
// has printed the written file's path and ended (socket, ring copy, 24-bit WAV, clipboard), for
// 2 s and 10 s at 48 kHz. The program runs on a private Xvfb display and the private PulseAudio
// server, recording its 48 kHz sink. Started directly, it re-runs itself under both harnesses.
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The running instance, in a home of its own, with a 10 s history of the 48 kHz sink.
struct Instance {
    TempDir root;
    pid_t pid = -1;

    bool Start() {
        const fs::path config = root / "config" / "Wavepluck";
        fs::create_directories(config);
        WriteFile(config / "settings.json",
                  std::string(R"({"bufferSeconds": 10, "deviceId": ")") + pulse_rig::kSurround48.id + "\"}");
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
        pid = pulse_rig::Spawn({WAVEPLUCK_EXE});
        // Up when it answers; then a moment for the capture to run.
        if (pid <= 0 || !pulse_rig::WaitUntil([&] { return fs::exists(root / "runtime" / "wavepluck.sock"); }, 20s))
            return false;
        std::this_thread::sleep_for(2s);
        return true;
    }
    ~Instance() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            pulse_rig::Wait(pid);
        }
    }
};

void BM_GrabCommandToPathPrinted(benchmark::State& state) {
    const std::string seconds = std::to_string(state.range(0));
    state.SetLabel(seconds + " s at 48 kHz");
    for (auto _ : state) {
        std::string out;
        const auto t0 = Clock::now();
        const int exit = pulse_rig::Run({WAVEPLUCK_EXE, "--grab", seconds}, &out);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (exit != 0 || out.empty()) {
            state.SkipWithError("the grab failed");
            return;
        }
        out.pop_back();
        std::error_code ec;
        fs::remove(out, ec);  // the next file gets the plain name again
    }
}
// The reference: the same program started to print its version, which is all of the command's
// cost that is not the grab (loading the program and its libraries).
void BM_VersionCommand(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        const auto t0 = Clock::now();
        pulse_rig::Run({WAVEPLUCK_EXE, "--version"}, &out);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_VersionCommand)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_GrabCommandToPathPrinted)->Arg(2)->Arg(10)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!pulse_rig::MissingServer().empty() || std::getenv("DISPLAY") == nullptr ||
        std::getenv("WAVEPLUCK_GRAB_BENCH_HARNESSED") == nullptr) {
        if (std::getenv("WAVEPLUCK_GRAB_BENCH_HARNESSED")) {
            std::fprintf(stderr, "grab_bench: no private sound server or display\n");
            return 1;
        }
        // Never against the user's own server or desktop: under the private ones.
        ::setenv("WAVEPLUCK_GRAB_BENCH_HARNESSED", "1", 1);
        std::vector<char*> args = {const_cast<char*>(WAVEPLUCK_PULSE_HARNESS), const_cast<char*>("run"),
                                   const_cast<char*>(WAVEPLUCK_XVFB_HARNESS)};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror("grab_bench: cannot start " WAVEPLUCK_PULSE_HARNESS);
        return 1;
    }
    Instance instance;
    if (!instance.Start()) {
        std::fprintf(stderr, "grab_bench: the program did not come up\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
