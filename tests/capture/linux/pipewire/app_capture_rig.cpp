// The burst reading: the history is cut into 5 ms windows; a window's peak gives the place in the
// burst where the tone had that amplitude. While recording runs on without loss, place and
// recorded time advance together; a step where the place falls behind is inserted silence, a
// step where it jumps ahead is a cut.
#include "tests/capture/linux/pipewire/app_capture_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/capture/linux/pulse/pulse_rig.h"

namespace app_capture_rig {

std::string PrivatePipeWire() {
    const char* dir = std::getenv("WAVEPLUCK_PULSE_DIR");
    if (!dir) return "";
    const std::filesystem::path socket = std::filesystem::path(dir) / "rt" / "pipewire-0";
    std::error_code ec;
    return std::filesystem::exists(socket, ec) ? socket.string() : "";
}

LinuxCaptureOptions Options(LinuxCaptureOptions::AppPath path) {
    LinuxCaptureOptions options;
    options.appPath = path;
    options.pipewireRemote = PrivatePipeWire();
    return options;
}

void History::Reserve(double seconds, int rate) {
    samples.reserve(2 * static_cast<std::size_t>(seconds * rate));
}

AudioCallback History::Callback() {
    if (samples.capacity() == 0) Reserve(30.0, 48000);
    return [this](const float* data, std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        samples.insert(samples.end(), data, data + 2 * n);
        blocks.emplace_back(std::chrono::steady_clock::now(), samples.size() / 2);
    };
}

std::size_t History::Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return samples.size() / 2;
}

std::vector<float> History::Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return samples;
}

std::vector<float> History::CopyFrom(std::size_t frame) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t from = std::min(2 * frame, samples.size());
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
}

bool History::WaitForMore(double seconds, int rate) {
    const std::size_t target = Frames() + static_cast<std::size_t>(seconds * rate);
    return pulse_rig::WaitUntil([&] { return Frames() >= target; }, std::chrono::seconds(10));
}

bool WriteFallingTone(const std::filesystem::path& file, int rate, double hz, double peak, double seconds) {
    // A linear fade-out over the whole length ("t": linear).
    const std::string length = std::to_string(seconds);
    return pulse_rig::Run({"sox", "-n", "-r", std::to_string(rate), "-b", "32", "-e", "floating-point", "-c", "2",
                           file.string(), "synth", length, "sine", std::to_string(hz), "vol", std::to_string(peak),
                           "fade", "t", "0", length, length}) == 0;
}

BurstReading ReadBurst(const std::vector<float>& s, std::size_t from, int rate, double peak, double seconds) {
    BurstReading reading;
    const std::size_t window = static_cast<std::size_t>(rate / 200);
    const std::size_t frames = s.size() / 2;
    // Below a tenth of the peak (the burst's last tenth) the place is not read: its end fades into
    // silence anyway.
    const double floor = 0.1 * peak;
    const auto peakOf = [&](std::size_t at) {
        float m = 0.0f;
        for (std::size_t i = at; i < at + window; ++i) m = std::max(m, std::fabs(s[2 * i]));
        return static_cast<double>(m);
    };
    const auto placeOf = [&](double amplitude) { return seconds * (1.0 - amplitude / peak); };

    // The burst's first recorded sample; the windows are counted from it, and the first one read
    // is the first whole window after it (a window that holds the start only in part reads low).
    std::size_t first = from;
    while (first < frames && std::fabs(s[2 * first]) < 0.01f * peak) ++first;
    std::size_t at = first + window;
    if (at + window > frames || peakOf(at) < floor) return reading;
    reading.heard = true;
    const auto offsetAt = [&](std::size_t at, double p) {
        return placeOf(p) - static_cast<double>(at - first) / rate;
    };
    double lastOffset = offsetAt(at, peakOf(at));
    reading.lostStartMs = 1000.0 * std::max(0.0, lastOffset);

    constexpr double kStepMs = 2.0;  // the reading's own noise (a sine's peak inside a window) stays below
    const std::size_t lastPossible =
        first + static_cast<std::size_t>(seconds * rate) + static_cast<std::size_t>(rate / 2);
    for (at += window; at + window <= frames && at < lastPossible; at += window) {
        const double p = peakOf(at);
        if (p < floor) continue;  // inside the burst, the next sounding window's step counts it
        const double offset = offsetAt(at, p);
        const double stepMs = 1000.0 * (offset - lastOffset);
        if (stepMs > kStepMs) reading.cutMs += stepMs;
        if (stepMs < -kStepMs) reading.insertedMs += -stepMs;
        lastOffset = offset;
    }
    return reading;
}

}  // namespace app_capture_rig
