// The scriptable capture source and the factory the tests hand the app instead of the program's.
#include "tests/support/fake_capture.h"

#include <algorithm>

// Stands in for a real capture: a start succeeds, fails or stays pending as the test's fields say,
// and the test pushes samples in by hand. Start keeps the callback, Deliver feeds it while the
// capture runs, and Stop drops it. One mutex guards the running state, callback, name and error.
FakeCapture* FakeCapture::last = nullptr;
std::function<void(FakeCapture&)> FakeCapture::onCreate;

std::unique_ptr<LoopbackCapture> FakeCapture::Create() { return std::make_unique<FakeCapture>(); }

FakeCapture::FakeCapture() {
    last = this;
    if (onCreate) onCreate(*this);
}

FakeCapture::~FakeCapture() {
    Stop();
    // A newer capture may already have taken `last`; only the newest clears it.
    if (last == this) last = nullptr;
}

CaptureFailure FakeCapture::LastFailure() const { return LastError().empty() ? CaptureFailure::None : failKind; }

std::vector<AudioEndpointInfo> FakeCapture::EnumerateEndpoints() {
    ++enumerateCalls;
    return endpoints;
}

bool FakeCapture::Start(const std::string& deviceId, AudioCallback callback) {
    // Before the lock: Stop takes the same non-recursive mutex. It also cancels a start still
    // pending.
    Stop();
    ++startCalls;
    lastDeviceId = deviceId;
    restartRequested = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (startPends) {
        starting_ = true;
        callback_ = std::move(callback);
        return false;
    }
    name_ = deviceName;
    if (!startSucceeds) {
        error_ = failText;
        return false;
    }
    error_.clear();
    sampleRate_ = rate;
    callback_ = std::move(callback);
    running_ = true;
    // With startEndsAsItReturns set, the caller gets false although running_ is true and the
    // callback is kept.
    return !startEndsAsItReturns;
}

void FakeCapture::EndPendingStart(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A Stop in between has cleared the start, so a late end changes nothing.
    if (!starting_) return;
    name_ = deviceName;
    if (ok) {
        error_.clear();
        sampleRate_ = rate;
        running_ = true;
    } else {
        error_ = failText;
        callback_ = nullptr;
    }
    starting_ = false;
}

void FakeCapture::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    starting_ = false;
    if (running_) {
        ++stopCalls;
        // Runs under the lock: a hook that calls DeviceName, LastError or Deliver here would
        // deadlock.
        if (onStop) onStop();
    }
    running_ = false;
    callback_ = nullptr;
}

void FakeCapture::Rename(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
}

std::string FakeCapture::DeviceName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

std::string FakeCapture::LastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool FakeCapture::Deliver(const float* interleaved, std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !callback_) return false;
    for (std::size_t done = 0; done < frames;) {
        // Blocks of at most 16384 stereo frames: 40000 arrive as 16384, 16384 and 7232. The lock
        // is held throughout, so Stop waits for the last block.
        const std::size_t n = std::min<std::size_t>(frames - done, 16384);
        callback_(interleaved + 2 * done, n);
        done += n;
    }
    return true;
}

bool FakeCapture::DeliverConstant(float l, float r, std::size_t frames) {
    std::vector<float> block(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        block[2 * i] = l;
        block[2 * i + 1] = r;
    }
    return Deliver(block.data(), frames);
}
