// New streams of one application, recorded by each capture path: how much of each stream's start
// never reaches the history, what silence was inserted into it and what was cut out of it, and how
// long after the player started its sound reached the callback (pick-up). Each burst is a new
// stream (paplay) of a tone whose amplitude falls linearly, so every recorded piece tells its place
// in the burst. Paths: the application source and the output device on the private PulseAudio
// (scripts/pulse-server) and on the private PipeWire (scripts/pipewire-server); the application
// source on PipeWire is the native one (the libpulse one beside it, as "app-libpulse"). On
// PipeWire also a JACK program's new output (PipeWire's JACK): each burst a new JACK client whose
// port is linked to the sink's left, as jack_connect would, and plays the tone from then on;
// recorded by the application source ("jack") and, for reference, by the device ("jack-device").
// A plain program, never run by the tests:
//   build/bench/app_capture_bench [--busy] [--bursts N] [--only LABEL]
// runs itself under both harnesses; --busy keeps two busy processes beside it while it measures;
// --only measures one path (one of kLabels) and skips the others.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture/app_source.h"
#include "capture/linux/linux_capture.h"
#include "tests/capture/linux/pipewire/app_capture_rig.h"
#include "tests/capture/linux/pipewire/pipewire_programs.h"
#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using AppPath = LinuxCaptureOptions::AppPath;

constexpr double kPeak = 0.8;
constexpr double kBurstSeconds = 0.5;
constexpr double kHz = 440.0;
constexpr const char* kApp = "app:bench-tone";
constexpr double kLostTargetMs = 10.0;  // the most of a new stream's start any burst may lose
constexpr const char* kLabels[] = {"application", "device", "app-libpulse", "jack", "jack-device"};

// Plays one burst and returns once its sound has ended; false when the player failed.
using Burst = std::function<bool()>;

bool PaplayBurst(const std::filesystem::path& tone) {
    const pid_t player = pulse_rig::Spawn({"paplay", "--property=application.process.binary=bench-tone",
                                           "--property=application.name=Bench tone", "-d", pulse_rig::kStereo44.id,
                                           tone.string()});
    return pulse_rig::Wait(player) == 0;
}

// A new JACK client with one silent port; once the port is linked to the sink's left, the tone.
bool JackBurst() {
    pipewire_programs::LineProgram jack;
    if (!jack.Start(pipewire_programs::JackToneClient("bench-jack", {"out=" + std::to_string(kHz) + ":" +
                                                                     std::to_string(kPeak) + ":held"})) ||
        !jack.WaitFor("ready"))
        return false;
    const std::string left = pipewire_programs::JackPlayback(jack, pulse_rig::kStereo44, "FL");
    if (left.empty() || !jack.Command("connect out " + left) ||
        !jack.Command("fall out " + std::to_string(kBurstSeconds)))
        return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(kBurstSeconds));
    return true;
}

// The history, and when the first sound after arming reached the callback (audio thread).
struct Recorder {
    app_capture_rig::History history;
    std::atomic<bool> armed{false};
    std::atomic<bool> heard{false};
    Clock::time_point heardAt;

    AudioCallback Callback() {
        AudioCallback keep = history.Callback();
        return [this, keep](const float* data, std::size_t frames) {
            keep(data, frames);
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

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Plays `bursts` new streams (or JACK outputs) to the stereo sink while `source` records.
bool Measure(const std::string& server, const std::string& label, const std::string& source, AppPath path,
             int bursts, const Burst& burst) {
    auto capture = CreateLinuxCapture(app_capture_rig::Options(path));
    Recorder recorder;
    // The whole run, with room to spare: each burst is its sound, the wait after it and the
    // player's start (under a second on a loaded machine).
    recorder.history.Reserve(5.0 + bursts * (kBurstSeconds + 0.6 + 2.0), 48000);  // the rigs run at 48 kHz at most
    if (!pulse_rig::StartSettled(*capture, source, recorder.Callback())) {
        std::fprintf(stderr, "%s %s: %s\n", server.c_str(), label.c_str(), capture->LastError().c_str());
        return false;
    }
    const int rate = capture->SampleRate();
    // A freshly started server's sinks settle in the first second.
    recorder.history.WaitForMore(1.0, rate);
    std::vector<double> lost, inserted, cut, pickup;
    int heard = 0, withInserted = 0, withCut = 0, overTarget = 0;
    for (int i = 0; i < bursts; ++i) {
        const std::size_t from = recorder.history.Frames();
        recorder.heard = false;
        recorder.armed = true;
        const auto t0 = Clock::now();
        if (!burst()) std::fprintf(stderr, "%s %s: burst %d could not be played\n", server.c_str(), label.c_str(), i);
        recorder.history.WaitForMore(0.6, rate);
        recorder.armed = false;
        const app_capture_rig::BurstReading r =
            app_capture_rig::ReadBurst(recorder.history.CopyFrom(from), 0, rate, kPeak, kBurstSeconds);
        if (!r.heard) continue;
        ++heard;
        lost.push_back(r.lostStartMs);
        if (r.lostStartMs > kLostTargetMs) ++overTarget;
        inserted.push_back(r.insertedMs);
        cut.push_back(r.cutMs);
        if (r.insertedMs > 0.0) ++withInserted;
        if (r.cutMs > 0.0) ++withCut;
        if (recorder.heard) pickup.push_back(std::chrono::duration<double, std::milli>(recorder.heardAt - t0).count());
    }
    capture->Stop();
    std::printf("%-10s %-13s heard %2d/%-2d  start lost ms: median %6.1f max %6.1f, over %.0f ms in %2d"
                "  inserted: %2d bursts, max %5.1f ms  cut: %2d bursts, max %5.1f ms  pick-up ms: median %6.1f max %6.1f\n",
                server.c_str(), label.c_str(), heard, bursts, Median(lost), Max(lost), kLostTargetMs, overTarget,
                withInserted, Max(inserted), withCut, Max(cut), Median(pickup), Max(pickup));
    std::fflush(stdout);
    return heard == bursts;
}

int Harnessed(int bursts, const std::string& only) {
    if (const std::string missing = pulse_rig::MissingServer(); !missing.empty()) {
        std::fprintf(stderr, "app_capture_bench: %s\n", missing.c_str());
        return 1;
    }
    TempDir dir;
    const auto tone = dir.path() / "burst.wav";
    if (!app_capture_rig::WriteFallingTone(tone, pulse_rig::kStereo44.rate, kHz, kPeak, kBurstSeconds)) {
        std::fprintf(stderr, "app_capture_bench: sox could not write the tone\n");
        return 1;
    }
    const bool pipewire = pulse_rig::OnPipeWire();
    const std::string server = pipewire ? "PipeWire" : "PulseAudio";
    const AppPath path = pipewire ? AppPath::PipeWire : AppPath::PulseAudio;
    const auto wanted = [&](const char* label) { return only.empty() || only == label; };
    bool ok = true;
    const Burst paplay = [&] { return PaplayBurst(tone); };
    if (wanted("application")) ok = Measure(server, "application", kApp, path, bursts, paplay) && ok;
    if (wanted("device")) ok = Measure(server, "device", pulse_rig::kStereo44.id, path, bursts, paplay) && ok;
    // For comparison: the libpulse application source through PipeWire's pulse server, which the
    // native one replaces there.
    if (pipewire && wanted("app-libpulse"))
        ok = Measure(server, "app-libpulse", kApp, AppPath::PulseAudio, bursts, paplay) && ok;
    const std::string jackId = std::string(kApplicationIdPrefix) + pipewire_programs::kJackToneBinary;
    if (pipewire && wanted("jack")) ok = Measure(server, "jack", jackId, path, bursts, &JackBurst) && ok;
    if (pipewire && wanted("jack-device"))
        ok = Measure(server, "jack-device", pulse_rig::kStereo44.id, path, bursts, &JackBurst) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool busy = false;
    int bursts = 20;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0) {
            busy = true;
        } else if (std::strcmp(argv[i], "--bursts") == 0 && i + 1 < argc) {
            bursts = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: app_capture_bench [--busy] [--bursts N] [--only LABEL]\n");
            return 2;
        }
    }
    if (!only.empty() && std::find(std::begin(kLabels), std::end(kLabels), only) == std::end(kLabels)) {
        std::fprintf(stderr, "app_capture_bench: --only takes application, device, app-libpulse, jack or jack-device\n");
        return 2;
    }
    if (std::getenv("WAVEPLUCK_PULSE_DIR")) return Harnessed(bursts, only);

    // Never measure against a real server: once under each private one.
    std::vector<pid_t> loops;
    if (busy)
        for (int i = 0; i < 2; ++i) loops.push_back(pulse_rig::Spawn({"sh", "-c", "while :; do :; done"}));
    int status = 0;
    for (const char* harness : {WAVEPLUCK_PULSE_HARNESS, WAVEPLUCK_PIPEWIRE_HARNESS}) {
        std::vector<std::string> args = {harness, "run", argv[0], "--bursts", std::to_string(bursts)};
        if (!only.empty()) args.insert(args.end(), {"--only", only});
        if (pulse_rig::Run(args) != 0) status = 1;
    }
    for (pid_t p : loops) {
        kill(p, SIGTERM);
        pulse_rig::Wait(p);
    }
    return status;
}
