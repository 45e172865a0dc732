// What a libpulse capture tells its owner (running, starting, restart wanted, rate, name, error),
// kept alike by the device and the application captures. Written on the main-loop thread or a
// start's thread, read on the UI thread: atomics, and one mutex for the texts.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "capture/loopback_capture.h"

class PulseCaptureStatus : public LoopbackCapture {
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

    std::atomic<bool> running_{false};
    std::atomic<bool> starting_{false};
    std::atomic<bool> needsRestart_{false};
    std::atomic<int> sampleRate_{48000};

private:
    mutable std::mutex textMutex_;
    std::string deviceName_;
    std::string lastError_;
};
