// Records what a sink plays, from its monitor, as the listener would hear it: stereo float at the
// sink's rate, on a thread of its own, with the steady-clock time each chunk arrived, so that the
// tests and the bench can find a sound in it sample by sample and say when it came.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MonitorRecorder {
public:
    // Records "<sink>.monitor" at `rate` in chunks of about `chunkMs`.
    MonitorRecorder(const std::string& sink, int rate, int chunkMs = 5);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Empty when recording runs; else why not.
    const std::string& Error() const { return error_; }
    // Interleaved frames so far.
    std::vector<float> Samples() const;
    int64_t Frames() const;
    // The first frame at or after `from` with a sample louder than `threshold`; -1 when none.
    int64_t FirstSound(int64_t from = 0, float threshold = 1e-4f) const;
    // When frame `frame` reached the monitor (from its chunk's arrival), steady clock.
    std::chrono::steady_clock::time_point ArrivalOf(int64_t frame) const;

private:
    void Run();

    std::string sink_;
    int rate_;
    int chunkFrames_;
    std::string error_;
    void* simple_ = nullptr;  // pa_simple
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<int64_t, std::chrono::steady_clock::time_point>> arrivals_;  // frames so far, when
    std::thread thread_;
};
