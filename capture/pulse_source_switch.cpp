// CreatePulseCapture: one LoopbackCapture over the Linux backend's two kinds of source. It lists the
// output devices, then the applications playing now, and hands each Start to the source its id
// names (an application id or a device); the other one is stopped first.
//
// Threads: every operation on the UI thread, like the sources it forwards to. IsRunning,
// NeedsRestart and SampleRate only read the sources' atomics; `active_` changes only on the UI
// thread, inside Start.
#include "capture/app_source.h"
#include "capture/pulse_sources.h"

namespace {

class PulseSourceSwitch final : public LoopbackCapture {
public:
    explicit PulseSourceSwitch(const PulseCaptureOptions& options)
        : device_(CreatePulseDeviceCapture(options)), app_(CreatePulseAppCapture(options)) {}

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override {
        std::vector<AudioEndpointInfo> list = device_->EnumerateEndpoints();
        for (AudioEndpointInfo& app : app_->EnumerateEndpoints()) list.push_back(std::move(app));
        return list;
    }
    bool Start(const std::string& deviceId, AudioCallback callback) override {
        LoopbackCapture* next = IsApplicationId(deviceId) ? app_.get() : device_.get();
        if (next != active_) active_->Stop();
        active_ = next;
        return active_->Start(deviceId, std::move(callback));
    }
    void Stop() override { active_->Stop(); }
    bool IsRunning() const override { return active_->IsRunning(); }
    int SampleRate() const override { return active_->SampleRate(); }
    std::string DeviceName() const override { return active_->DeviceName(); }
    std::string LastError() const override { return active_->LastError(); }
    bool NeedsRestart() const override { return active_->NeedsRestart(); }
    bool IsStarting() const override { return active_->IsStarting(); }

private:
    std::unique_ptr<LoopbackCapture> device_;
    std::unique_ptr<LoopbackCapture> app_;
    LoopbackCapture* active_ = device_.get();
};

}  // namespace

std::unique_ptr<LoopbackCapture> CreatePulseCapture(const PulseCaptureOptions& options) {
    return std::make_unique<PulseSourceSwitch>(options);
}

std::unique_ptr<LoopbackCapture> CreateLoopbackCapture() {
    return CreatePulseCapture(PulseCaptureOptions{});
}
