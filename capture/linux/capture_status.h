// What a Linux capture tells its owner (running, starting, restart wanted, rate, name, error),
// kept alike by the libpulse device and application captures and the PipeWire application capture,
// with the start that goes on in the background. Written on a sound server's thread or a start's
// thread, read on the UI thread: atomics, and one mutex for the texts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "capture/loopback_capture.h"

class CaptureStatus : public LoopbackCapture {
public:
    void Stop() override {
        TearDown();
        running_ = false;
    }
    bool IsRunning() const override { return running_; }
    bool IsStarting() const override { return starting_; }
    int SampleRate() const override { return sampleRate_; }
    std::string DeviceName() const override {
        std::lock_guard<std::mutex> lock(textMutex_);
        return deviceName_;
    }
    std::string LastError() const override {
        std::lock_guard<std::mutex> lock(textMutex_);
        return lastError_;
    }
    bool NeedsRestart() const override { return needsRestart_; }
    bool SourcePlaying() const override { return playing_; }

protected:
    // UI thread: stops whatever runs or starts; afterwards the callback is released.
    virtual void TearDown() = 0;

    void SetError(std::string text) {
        std::lock_guard<std::mutex> lock(textMutex_);
        lastError_ = std::move(text);
    }
    // The running capture lost what it records and could not mend it: the owner is asked to
    // start again and told why.
    void RequestRestart(std::string reason) {
        SetError(std::move(reason));
        needsRestart_ = true;
    }
    void SetDeviceName(std::string name) {
        std::lock_guard<std::mutex> lock(textMutex_);
        deviceName_ = std::move(name);
    }

    // UI thread, after setting `starting_` and handing the start to its thread: true when the
    // start ended within `wait`, false when it goes on in the background.
    bool AwaitStart(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(startMutex_);
        return startEnded_.wait_for(lock, wait, [this] { return !starting_; });
    }
    // The start's own thread, last: the outcome first, then `starting_` turns false under the
    // start's lock, so whoever sees the start ended sees its outcome. A cancelled start (TearDown
    // gave it up) leaves the texts alone.
    void EndStart(bool ok, bool cancelled, std::string error) {
        if (ok) {
            SetError("");
            running_ = true;
        } else {
            needsRestart_ = false;
            if (!cancelled) SetError(std::move(error));
        }
        {
            std::lock_guard<std::mutex> lock(startMutex_);
            starting_ = false;
        }
        startEnded_.notify_all();
    }

    std::atomic<bool> running_{false};
    std::atomic<bool> starting_{false};  // turns false under the start's lock (EndStart)
    std::atomic<bool> needsRestart_{false};
    std::atomic<int> sampleRate_{48000};
    // Whether what is recorded plays now: an application source clears it while none of the
    // application's streams reaches it (a device source never does).
    std::atomic<bool> playing_{true};

private:
    std::mutex startMutex_;
    std::condition_variable startEnded_;
    mutable std::mutex textMutex_;
    std::string deviceName_;
    std::string lastError_;
};
