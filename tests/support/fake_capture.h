// A scriptable capture source. An app started with FakeCapture::Create as its capture factory
// (AppFixture does so) records from one of these; FakeCapture::last points at the newest.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/loopback_capture.h"

class FakeCapture : public LoopbackCapture {
public:
    FakeCapture();
    ~FakeCapture() override;

    // Script. Set before Start (or any time for the restart request).
    bool startSucceeds = true;
    std::string failText = "Selected output device is not available";
    CaptureFailure failKind = CaptureFailure::Other;  // what a failed start reports the failure as
    std::atomic<bool> playing{true};                   // SourcePlaying()
    int rate = 48000;
    std::string deviceName = "Fake Output";
    std::vector<AudioEndpointInfo> endpoints;
    std::atomic<bool> restartRequested{false};
    // Start leaves the start going on (IsStarting) until EndPendingStart.
    bool startPends = false;
    // Start returns false as if its wait ran out, but the start has ended (successfully) by the
    // time the caller looks at IsStarting: the race between a start's return and its end.
    bool startEndsAsItReturns = false;
    // Called by Stop() while a capture is running, before the callback is released.
    std::function<void()> onStop;

    // What happened.
    int startCalls = 0;
    int stopCalls = 0;
    int enumerateCalls = 0;
    std::string lastDeviceId;

    // Ends a start left going on: running at `rate` as `deviceName`, or failed with failText.
    void EndPendingStart(bool ok);

    // Delivers interleaved stereo frames through the installed callback, on the calling thread,
    // in chunks of at most 16384 frames. Returns false when nothing is running.
    bool Deliver(const float* interleaved, std::size_t frames);
    // Renames the running source, as an application source does when its first stream shows up.
    void Rename(const std::string& name);
    // Delivers `frames` frames of the constant pair (l, r).
    bool DeliverConstant(float l, float r, std::size_t frames);

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override;
    bool Start(const std::string& deviceId, AudioCallback callback) override;
    void Stop() override;
    bool IsRunning() const override { return running_; }
    bool IsStarting() const override { return starting_; }
    int SampleRate() const override { return sampleRate_; }
    std::string DeviceName() const override;
    std::string LastError() const override;
    bool NeedsRestart() const override { return restartRequested; }
    CaptureFailure LastFailure() const override;
    bool SourcePlaying() const override { return playing; }

    // The factory to give App::Init (AppHost::makeCapture).
    static std::unique_ptr<LoopbackCapture> Create();
    static FakeCapture* last;
    // Applied to every new FakeCapture (before App::Init's first Start), when set.
    static std::function<void(FakeCapture&)> onCreate;

private:
    mutable std::mutex mutex_;
    AudioCallback callback_;
    std::atomic<bool> running_{false};
    std::atomic<bool> starting_{false};
    std::atomic<int> sampleRate_{48000};
    std::string name_;
    std::string error_;
};
