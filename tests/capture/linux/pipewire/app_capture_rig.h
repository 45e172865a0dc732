// What the application-source tests and the capture bench share beyond pulse_rig: the private
// PipeWire's socket, a capture's history, and a reading of a recorded burst whose amplitude falls
// linearly, so that each recorded piece tells its place in the burst (how much of its start was
// lost, what silence was inserted and what was cut out inside it).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/loopback_capture.h"
#include "capture/linux/capture_options.h"

namespace app_capture_rig {

// The PipeWire daemon's socket of scripts/pipewire-server's private servers; empty elsewhere
// (under scripts/pulse-server, whose PulseAudio has none).
std::string PrivatePipeWire();

// Options that record an application through the path named, on the private servers.
LinuxCaptureOptions Options(LinuxCaptureOptions::AppPath path);

// Everything a capture delivered, with when each block came.
struct History {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> blocks;  // arrival, frames so far

    // Room for `seconds` of audio at `rate` before the first block (30 s at 48 kHz if never
    // called): the audio thread must never grow the vector, a copy under the lock that a
    // real-time thread then waits for lost whole graph cycles.
    void Reserve(double seconds, int rate);
    AudioCallback Callback();
    std::size_t Frames();
    std::vector<float> Copy();
    // The audio from frame `frame` on: the lock is held only for that.
    std::vector<float> CopyFrom(std::size_t frame);
    // Until `seconds` more audio than now has arrived (at most 10 s).
    bool WaitForMore(double seconds, int rate);
};

// A float WAV of a `hz` sine on both channels whose amplitude falls linearly from `peak` to 0
// over `seconds`, at `rate`.
bool WriteFallingTone(const std::filesystem::path& file, int rate, double hz, double peak, double seconds);

// One recorded burst of such a tone, read from its left channel from frame `from` on.
struct BurstReading {
    bool heard = false;
    double lostStartMs = 0.0;  // how much of the burst's start never reached the history
    double insertedMs = 0.0;   // silence (or repeated sound) inside the burst
    double cutMs = 0.0;        // sound missing inside the burst
};
BurstReading ReadBurst(const std::vector<float>& interleaved, std::size_t from, int rate, double peak,
                       double seconds);

}  // namespace app_capture_rig
