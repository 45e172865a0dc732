// A long export against its reference: ten minutes (`--minutes`) of music-like 48 kHz stereo held
// in the history (its newest 20 s as float, the rest compressed), selected whole and copied with
// Ctrl+C in a headless App drawing 60 frames a second, against writing the same bytes from a
// prepared buffer with write(2) into the same folder. Two times of each: until the last byte is
// handed to the system (the page cache: what a second file could be read from at once), and
// until the file is on the disk (fsync after it); their ratios (target <= 1.5) and the longest
// the UI thread went without a frame while the export ran (target <= 50 ms). Each time is the best
// of `--rounds` (5) rounds (a shared machine only ever adds to a time; write(2) into the page
// cache, in particular, takes 0.05 s or 0.2 s for the same bytes from one round to the next),
// the median beside it; the two take turns coming first, each begun with the folder's file system
// synced so that neither meets the other's writeback. Then the same minutes copied as FLAC
// against the `flac` command (level 5, its default) encoding the 24-bit WAV of them: both times
// until the file is handed to the system, their ratio (target <= 1.0) and the two files' sizes.
// The files go into `--dir` (a fresh folder under the system's temporary folder by default).
#include <fcntl.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "tests/support/fake_capture.h"
#include "tests/support/fake_platform.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = std::numbers::pi;
constexpr int kRate = 48000;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / 60);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Best(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Chords that change every two seconds, a kick every half second and a hat every quarter, a
// little room noise: what a producer's session sounds like to the compression.
void MusicLike(int64_t first, int64_t n, std::vector<float>& out, uint32_t& noise) {
    static const double kChords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6},
                                         {196.0, 246.9, 311.1}};
    out.resize(2 * static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(first + i) / kRate;
        const double* chord = kChords[static_cast<int>(t / 2.0) % 4];
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += 0.12 * std::sin(2 * kPi * chord[k] * t + k);
        const double beat = std::fmod(t, 0.5);
        v += 0.5 * std::exp(-18.0 * beat) * std::sin(2 * kPi * (50.0 + 60.0 * std::exp(-30.0 * beat)) * t);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        v += 0.15 * std::exp(-60.0 * std::fmod(t, 0.25)) * white + 0.002 * white;
        out[2 * static_cast<size_t>(i)] = static_cast<float>(v);
        out[2 * static_cast<size_t>(i) + 1] = static_cast<float>(0.9 * v - 0.05 * white);
    }
}

struct Times {
    double handed = 0.0;  // until the last byte was handed to the system
    double onDisk = 0.0;  // until the file was on the disk
};

// Pushes a written file to the disk; the seconds it took.
double Fsync(const std::filesystem::path& path) {
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::perror("export_bench: fsync");
        std::exit(1);
    }
    ::close(fd);
    return Seconds(Clock::now() - t0);
}

struct ExportRound {
    Times times;                // from the Ctrl+C; on the disk: once the app handed the file on
    double longestGap = 0.0;    // between two frames' starts while it ran
    double longestFrame = 0.0;  // one frame's own time
    int frames = 0;
    uintmax_t bytes = 0;        // the file's size
};

// Writes back what the last write left in memory, so that the next begins on a quiet disk.
void Settle(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// Writes `bytes` as a new file in `folder` with write(2).
Times WriteReference(const std::filesystem::path& folder, const std::vector<char>& bytes) {
    const std::filesystem::path path = folder / "reference.wav";
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("export_bench: reference file");
        std::exit(1);
    }
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) {
            std::perror("export_bench: write");
            std::exit(1);
        }
        at += static_cast<size_t>(n);
    }
    ::close(fd);
    Times times;
    times.handed = Seconds(Clock::now() - t0);
    times.onDisk = times.handed + Fsync(path);
    std::filesystem::remove(path);
    return times;
}

class Rig {
public:
    Rig(const std::filesystem::path& folder, double minutes) : home_(tmp_.path()) {
        fake_platform::Reset();
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = kRate; };
        ui_.BuildFonts(app_);
        app_.Init(AppHost{&FakeCapture::Create});
        app_.settings.saveFolder = folder.string();
        app_.settings.bufferSeconds = static_cast<int32_t>(minutes * 60.0 + 30.0);
        app_.ConfigureHistory(kRate, app_.settings.bufferSeconds);
        app_.history.Stop();  // compressed here, between the deliveries, as the worker would
        capture_ = FakeCapture::last;
        frames_ = static_cast<int64_t>(minutes * 60.0 * kRate);
        std::vector<float> block;
        uint32_t noise = 12345;
        for (int64_t at = 0; at < frames_; at += kRate) {
            const int64_t n = std::min<int64_t>(kRate, frames_ - at);
            MusicLike(at, n, block, noise);
            capture_->Deliver(block.data(), static_cast<size_t>(n));
            if ((at / kRate) % 5 == 4) app_.history.TakeFinished();
        }
        app_.history.TakeFinished();
        ui_.Frame(app_);
        app_.exportPieceWritten = [this](int64_t written) {
            if (written == frames_) writtenAt_.store(Clock::now().time_since_epoch().count());
        };
    }
    ~Rig() { FakeCapture::onCreate = nullptr; }

    void SetFormat(kelp_audio::FileFormat format) { app_.settings.fileOptions.format = format; }
    double StoredMB() const { return static_cast<double>(app_.history.BytesHeld()) / 1e6; }
    int64_t Frames() const { return frames_; }

    // Selects the recorded minutes, copies them and draws 60 frames a second until the file is
    // handed on. With `bytes`, the file's bytes go there (the reference writes the same); then
    // the file goes.
    ExportRound Export(std::vector<char>* bytes) {
        ExportRound round;
        app_.SetPaused(true);
        app_.hasSelection = true;
        app_.selStart = app_.headFrame - frames_;
        app_.selEnd = app_.headFrame;
        writtenAt_ = 0;
        const size_t copiedBefore = fake_platform::Get().copied.size();

        const auto t0 = Clock::now();
        ui_.Ctrl(true);
        ui_.Key(ImGuiKey_C, true);
        Clock::time_point frameAt = t0;
        Clock::time_point last = t0;
        bool first = true;
        while (first || app_.LongExportRunning()) {
            const auto start = Clock::now();
            if (!first) round.longestGap = std::max(round.longestGap, Seconds(start - last));
            last = start;
            ui_.Frame(app_);
            round.longestFrame = std::max(round.longestFrame, Seconds(Clock::now() - start));
            ++round.frames;
            if (first) {
                ui_.Key(ImGuiKey_C, false);
                ui_.Ctrl(false);
                first = false;
                if (!app_.LongExportRunning()) {
                    std::fprintf(stderr, "export_bench: the export did not start (%s)\n", app_.toastText.c_str());
                    std::exit(1);
                }
            }
            frameAt += kFramePeriod;
            std::this_thread::sleep_until(frameAt);
        }
        const double handedOn = Seconds(Clock::now() - t0);
        const long long writtenAt = writtenAt_.load();
        round.times.handed = Seconds(Clock::time_point(Clock::duration(writtenAt)) - t0);
        const auto& copied = fake_platform::Get().copied;
        if (copied.size() != copiedBefore + 1 || writtenAt == 0 || app_.toastIsError) {
            std::fprintf(stderr, "export_bench: the export failed (%s)\n", app_.toastText.c_str());
            std::exit(1);
        }
        round.times.onDisk = handedOn + Fsync(copied.back());
        round.bytes = std::filesystem::file_size(copied.back());
        if (bytes) {
            const std::string data = ReadFile(copied.back());
            bytes->assign(data.begin(), data.end());
        }
        std::filesystem::remove(copied.back());
        app_.lastExportPath.clear();
        return round;
    }

private:
    TempDir tmp_;
    ScopedHome home_;
    HeadlessUi ui_;
    App app_;
    FakeCapture* capture_ = nullptr;
    int64_t frames_ = 0;
    std::atomic<long long> writtenAt_{0};
};

// The `flac` command encoding `wav` into `flac` at its default level; its wall time, or a negative
// time when it could not be run or failed.
double FlacCommand(const std::filesystem::path& wav, const std::filesystem::path& flac) {
    std::string in = wav.string(), out = flac.string();
    char name[] = "flac", level[] = "-5", quiet[] = "--silent", force[] = "-f", to[] = "-o";
    char* args[] = {name, level, quiet, force, to, out.data(), in.data(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "flac", nullptr, nullptr, args, environ) != 0) return -1.0;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return Seconds(Clock::now() - t0);
}

std::string FileSystemOf(const std::filesystem::path& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return "?";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(fs.f_type));
        return hex;
    }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10.0;
    int rounds = 5;
    std::filesystem::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: export_bench [--minutes M] [--rounds N] [--dir FOLDER]\n");
            return 2;
        }
    }
    if (!(minutes >= 1.0 && minutes <= 60.0)) {
        std::fprintf(stderr, "export_bench: --minutes must lie between 1 and 60\n");
        return 2;
    }
    TempDir scratch(dir.empty() ? std::filesystem::temp_directory_path() : dir);
    if (scratch.path().empty()) {
        std::fprintf(stderr, "export_bench: cannot make a folder to write into\n");
        return 1;
    }

    std::printf("recording %.1f min of music-like 48 kHz stereo into the history...\n", minutes);
    std::fflush(stdout);
    Rig rig(scratch.path(), minutes);
    std::printf("history holds %.1f MB; writing into %s (%s), %u cores\n", rig.StoredMB(), scratch.path().c_str(),
                FileSystemOf(scratch.path()).c_str(), std::thread::hardware_concurrency());

    // The prepared buffer: the bytes of a first export, read back once (a large allocation
    // between the timed writes would change what the kernel has at hand for them).
    std::vector<char> bytes;
    rig.Export(&bytes);
    std::vector<double> exportHanded, exportOnDisk, referenceHanded, referenceOnDisk, gaps, longestFrames;
    for (int r = 0; r < rounds; ++r) {
        // Taking turns, so that neither always comes first.
        Times reference;
        if (r % 2 == 1) {
            Settle(scratch.path());
            reference = WriteReference(scratch.path(), bytes);
        }
        Settle(scratch.path());
        const ExportRound round = rig.Export(nullptr);
        if (r % 2 == 0) {
            Settle(scratch.path());
            reference = WriteReference(scratch.path(), bytes);
        }
        exportHanded.push_back(round.times.handed);
        exportOnDisk.push_back(round.times.onDisk);
        referenceHanded.push_back(reference.handed);
        referenceOnDisk.push_back(reference.onDisk);
        gaps.push_back(round.longestGap);
        longestFrames.push_back(round.longestFrame);
        std::printf("round %d: export %.3f s, on disk %.3f s (%d frames); write(2) %.3f s, on disk %.3f s; "
                    "longest gap %.1f ms, longest frame %.1f ms\n",
                    r + 1, round.times.handed, round.times.onDisk, round.frames, reference.handed, reference.onDisk,
                    1e3 * round.longestGap, 1e3 * round.longestFrame);
        std::fflush(stdout);
    }

    const double mb = static_cast<double>(bytes.size()) / 1e6;
    const auto line = [mb](const char* what, const std::vector<double>& exported, const std::vector<double>& reference) {
        const double ratio = Best(exported) / Best(reference);
        std::printf("%s: export %.3f s (%.0f MB/s), write(2) %.3f s (%.0f MB/s), ratio %.2f (target <= 1.50) %s; "
                    "medians %.3f / %.3f s\n",
                    what, Best(exported), mb / Best(exported), Best(reference), mb / Best(reference), ratio,
                    ratio <= 1.5 ? "ok" : "MISSED", Median(exported), Median(reference));
    };
    std::printf("\n%.0f MB file, %d helpers decoding; best of %d rounds\n", mb, ExportJob::Helpers(), rounds);
    line("handed to the system", exportHanded, referenceHanded);
    line("on the disk          ", exportOnDisk, referenceOnDisk);
    const double gap = *std::max_element(gaps.begin(), gaps.end());
    std::printf("longest gap between frames while it ran = %.1f ms (target <= 50) %s; longest frame %.1f ms\n",
                1e3 * gap, gap <= 0.050 ? "ok" : "MISSED",
                1e3 * *std::max_element(longestFrames.begin(), longestFrames.end()));

    // FLAC: the whole copy (decoding the history, encoding, writing) against the command encoding
    // the same 24-bit values from a WAV already on disk.
    const std::filesystem::path wav = scratch.path() / "reference.wav", flac = scratch.path() / "reference.flac";
    {
        std::FILE* f = std::fopen(wav.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::perror("export_bench: reference WAV");
            return 1;
        }
    }
    rig.SetFormat(kelp_audio::FileFormat::Flac24);
    std::vector<double> ours, theirs;
    uintmax_t ourBytes = 0, theirBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        Settle(scratch.path());
        const ExportRound round = rig.Export(nullptr);
        ours.push_back(round.times.handed);
        ourBytes = round.bytes;
        Settle(scratch.path());
        const double command = FlacCommand(wav, flac);
        if (command < 0) {
            std::fprintf(stderr, "export_bench: the flac command could not be run (package flac)\n");
            return 1;
        }
        theirs.push_back(command);
        theirBytes = std::filesystem::file_size(flac);
        std::filesystem::remove(flac);
        std::printf("FLAC round %d: copy %.3f s, flac -5 %.3f s\n", r + 1, round.times.handed, command);
        std::fflush(stdout);
    }
    const double flacRatio = Best(ours) / Best(theirs);
    std::printf("FLAC of %.1f min: copy %.3f s, flac -5 %.3f s, ratio %.2f (target <= 1.00) %s; "
                "%.1f MB against %.1f MB (%.1f %% of the 24-bit WAV)\n",
                minutes, Best(ours), Best(theirs), flacRatio, flacRatio <= 1.0 ? "ok" : "MISSED",
                static_cast<double>(ourBytes) / 1e6, static_cast<double>(theirBytes) / 1e6,
                100.0 * static_cast<double>(ourBytes) / static_cast<double>(bytes.size()));
    return 0;
}
