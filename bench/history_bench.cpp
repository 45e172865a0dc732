// What the history costs to keep: for a minute of 48 kHz stereo of several kinds of content (made
// with sox, 24-bit), the memory the store holds beside the size of `flac -5`'s file of the same
// audio, and the processor time the store's work takes per minute of audio. Plain program; prints
// one table and the targets' verdicts. Needs sox and flac (the test set of scripts/install-deps).
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_ring.h"
#include "capture/history_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kSeconds = 60;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs a program with an argument vector (its chatter on stderr dropped); true when it exits 0.
bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Content {
    const char* name;
    std::vector<std::string> synth;  // sox's effects after "-n -r 48000 -c 2 -b 24 OUT"
    double flacTarget;               // the store may hold at most this times flac -5's file (0: none)
    double mbTarget;                 // ... and at most this many MB (0: none)
};

std::vector<float> ReadWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> s;
    if (!f) return s;
    s.resize(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    return s;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("wavepluck-history-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string secs = std::to_string(kSeconds);
    // A bar of two seconds: a chord of plucked strings, a kick (a falling sine) and hats (short
    // noise), repeated for the minute.
    const std::vector<Content> contents = {
        {"digital silence", {"trim", "0", secs}, 0.0, 0.2},
        {"music (chords and drums)", {}, 1.2, 0.0},
        {"room tone (-60 dBFS noise)", {"synth", secs, "whitenoise", "vol", "0.001"}, 1.2, 0.0},
        // sox's own noise is not random in its low bits (flac halves it): this one is, in all 24.
        {"full-scale white noise", {"full-scale"}, 0.0, 17.6},
    };
    bool allMet = true;
    std::printf("%-30s %12s %12s %8s %14s\n", "content (1 min, 48 kHz)", "store MB", "flac -5 MB", "ratio",
                "CPU s / min");
    for (const Content& c : contents) {
        const fs::path wav = dir / "content.wav";
        bool made = false;
        if (!c.synth.empty() && c.synth[0] == "full-scale") {
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
            std::vector<int> values(static_cast<size_t>(2 * kRate * kSeconds));
            uint64_t x = 0x9E3779B97F4A7C15ull;
            for (int& v : values) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = static_cast<int>(static_cast<uint32_t>(x >> 32) & 0xFFFFFF00u);  // 24 random bits, left-aligned
            }
            made = f && sf_writef_int(f, values.data(), kRate * kSeconds) == kRate * kSeconds;
            if (f) sf_close(f);
        } else if (c.synth.empty()) {
            const fs::path bar = dir / "bar.wav";
            made = Run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", bar.string(), "synth", "2", "pluck", "C3",
                        "pluck", "E3", "pluck", "G3", "pluck", "C4", "fade", "0", "2", "1.5"}) &&
                   Run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", (dir / "kick.wav").string(), "synth", "0.25",
                        "sine", "120-40", "fade", "0", "0.25", "0.2", "pad", "0", "1.75"}) &&
                   Run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", (dir / "hat.wav").string(), "synth", "0.05",
                        "whitenoise", "vol", "0.3", "fade", "0", "0.05", "0.04", "pad", "0.5", "1.45"}) &&
                   Run({"sox", "-m", bar.string(), (dir / "kick.wav").string(), (dir / "hat.wav").string(),
                        (dir / "mixed.wav").string()}) &&
                   Run({"sox", (dir / "mixed.wav").string(), wav.string(), "repeat", std::to_string(kSeconds / 2 - 1)});
        } else {
            std::vector<std::string> args = {"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string()};
            args.insert(args.end(), c.synth.begin(), c.synth.end());
            made = Run(args);
        }
        const fs::path flac = dir / "content.flac";
        if (!made || !Run({"flac", "-5", "-s", "-f", "-o", flac.string(), wav.string()})) {
            std::fprintf(stderr, "history_bench: sox or flac failed for %s (scripts/install-deps test)\n", c.name);
            return 1;
        }
        const std::vector<float> samples = ReadWav(wav);
        const int64_t frames = static_cast<int64_t>(samples.size() / 2);

        // The store as the program keeps it: a ring of the newest 20 s and an hour of history; the
        // worker's work done here, on this thread, so its processor time can be read.
        CaptureRing ring;
        HistoryStore store;
        ring.Configure(kRate, 20.0);
        store.Configure(ring, kRate, 3600LL * kRate);
        store.Stop();
        double cpu = 0.0;
        for (int64_t at = 0; at < frames; at += 480) {
            const int64_t n = std::min<int64_t>(480, frames - at);
            ring.Write(samples.data() + 2 * at, static_cast<size_t>(n));
            if ((at / 480) % 25 == 0) {
                const double t0 = ThreadCpuSeconds();
                store.TakeFinished();
                cpu += ThreadCpuSeconds() - t0;
            }
        }
        const double t0 = ThreadCpuSeconds();
        store.TakeFinished();
        cpu += ThreadCpuSeconds() - t0;
        // Per minute of what the store holds (its blocks cover a whole number of them).
        const double storedMinutes =
            static_cast<double>(store.BlockCount() * HistoryStore::kBlockFrames) / (60.0 * kRate);
        const double mb = static_cast<double>(store.BytesHeld()) / 1e6 / storedMinutes;
        const double flacMb = static_cast<double>(fs::file_size(flac)) / 1e6 * 60.0 / (static_cast<double>(frames) / kRate);
        const double ratio = flacMb > 0 ? mb / flacMb : 0.0;
        const double cpuPerMinute = cpu / storedMinutes;
        bool met = cpuPerMinute <= 0.6;
        if (c.flacTarget > 0) met = met && ratio <= c.flacTarget;
        if (c.mbTarget > 0) met = met && mb <= c.mbTarget;
        allMet = allMet && met;
        std::printf("%-30s %12.3f %12.3f %8.2f %14.3f  %s\n", c.name, mb, flacMb, ratio, cpuPerMinute,
                    met ? "ok" : "MISSED");
    }
    std::printf("targets: silence <= 0.2 MB; music and room tone <= 1.2x flac -5; full-scale noise <= 17.6 MB\n"
                "         (raw 24-bit is 17.28 MB); the work <= 0.6 s of one core per minute (1 %%)\n");
    fs::remove_all(dir);
    return allMet ? 0 : 2;
}
