// A pa_simple recorder of a sink's monitor (see monitor_recorder.h).
#include "tests/playback/monitor_recorder.h"

#include <cmath>

#include <pulse/error.h>
#include <pulse/simple.h>

// Opens a blocking record stream and appends it chunk by chunk to one growing buffer on a worker
// thread, while callers query that buffer from theirs. mutex_ guards the samples and the arrival
// list, which grow together. A failed open sets error_ and starts no thread, so the queries then
// see an empty recording.
MonitorRecorder::MonitorRecorder(const std::string& sink, int rate, int chunkMs)
    : sink_(sink), rate_(rate), chunkFrames_(rate * chunkMs / 1000) {
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 2};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // Eight bytes a frame, two 4-byte floats: at 44100 Hz and 5 ms, 220 frames make 1760 bytes.
    attr.fragsize = static_cast<uint32_t>(chunkFrames_ * 8);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    int err = 0;
    const std::string monitor = sink + ".monitor";
    simple_ = pa_simple_new(nullptr, "audition-monitor", PA_STREAM_RECORD, monitor.c_str(), "monitor", &sampleFormat, nullptr,
                            &attr, &err);
    if (!simple_) {
        error_ = std::string("recording the monitor failed (") + pa_strerror(err) + ")";
        return;
    }
    thread_ = std::thread(&MonitorRecorder::Run, this);
}

MonitorRecorder::~MonitorRecorder() {
    stop_ = true;
    // Run uses the stream until it returns, so the join must come before the free.
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(static_cast<pa_simple*>(simple_));
}

// The recorder's thread.
void MonitorRecorder::Run() {
    std::vector<float> chunk(static_cast<size_t>(2 * chunkFrames_));
    while (!stop_) {
        int err = 0;
        if (pa_simple_read(static_cast<pa_simple*>(simple_), chunk.data(), chunk.size() * sizeof(float), &err) < 0) return;
        // Taken before the lock, so that a caller copying the samples cannot delay the timestamp.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
        arrivals_.emplace_back(static_cast<int64_t>(samples_.size() / 2), now);
    }
}

std::vector<float> MonitorRecorder::Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

int64_t MonitorRecorder::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(samples_.size() / 2);
}

int64_t MonitorRecorder::FirstSound(int64_t from, float threshold) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Either channel counts: samples 440 and 441 both give frame 220.
    for (size_t i = static_cast<size_t>(2 * from); i < samples_.size(); ++i)
        if (std::fabs(samples_[i]) > threshold) return static_cast<int64_t>(i / 2);
    return -1;
}

// With 220-frame chunks at 44100 Hz, frame 100 gives the first arrival less 120 / 44100 s, about
// 2.7 ms; frame 220 belongs to the second chunk. A frame not yet recorded gets the latest arrival,
// or the clock's epoch when there is none.
std::chrono::steady_clock::time_point MonitorRecorder::ArrivalOf(int64_t frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The chunk's end arrived then; a frame inside it played that much earlier.
    for (const auto& a : arrivals_)
        if (a.first > frame)
            return a.second - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(a.first - frame) / rate_));
    return arrivals_.empty() ? std::chrono::steady_clock::time_point{} : arrivals_.back().second;
}
