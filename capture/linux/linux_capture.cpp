// The one place the Linux program's capture is put together: CreateLoopbackCapture is the switch
// below over the libpulse device source and the application source that fits the server. It lists
// the output devices, then the applications playing now, and hands each Start to the source its id
// names (an application id or a device); the other one is stopped first.
//
// Threads: every operation on the UI thread, like the sources it forwards to. IsRunning,
// NeedsRestart and SampleRate only read the sources' atomics; `active_` changes only on the UI
// thread, inside Start. A list asked for with RequestEndpoints is made on a thread of its own (a
// stopped server keeps it waiting for seconds) and handed over through `listing_`; the switch's end
// cancels that listing's waits and joins the thread, so nothing of it runs into the program's exit.
#include "capture/linux/linux_capture.h"

#include "capture/app_source.h"
#include "capture/linux/app_source_choice.h"
#include "capture/linux/pulse/pulse_sources.h"
#include "capture/linux/step_text.h"
#include "capture/linux/wait_cancel.h"

#include <mutex>
#include <thread>

namespace {

std::vector<AudioEndpointInfo> ListSources(LoopbackCapture& devices, LoopbackCapture& apps) {
    std::vector<AudioEndpointInfo> list = devices.EnumerateEndpoints();
    for (AudioEndpointInfo& app : apps.EnumerateEndpoints()) list.push_back(std::move(app));
    return list;
}

// A background listing's outcome, shared with the thread that makes it.
struct Listing {
    std::mutex mutex;
    bool busy = false;
    bool answered = false;
    std::vector<AudioEndpointInfo> list;
};

class SourceSwitch final : public LoopbackCapture {
public:
    explicit SourceSwitch(const LinuxCaptureOptions& options)
        : listingOptions_(options), device_(CreatePulseDeviceCapture(options)), app_(CreateAppSource(options)) {
        listingOptions_.cancel = std::make_shared<WaitCancel>();
    }
    ~SourceSwitch() override {
        listingOptions_.cancel->Cancel();
        if (listingThread_.joinable()) listingThread_.join();
    }

    std::vector<AudioEndpointInfo> EnumerateEndpoints() override { return ListSources(*device_, *app_); }
    // A request while a listing is under way is answered by that listing. The thread lists through
    // idle sources of its own and touches nothing of this object but the shared outcome; quitting
    // cancels its waits rather than waiting on the server.
    void RequestEndpoints() override {
        {
            std::lock_guard<std::mutex> lock(listing_->mutex);
            if (listing_->busy) return;
            listing_->busy = true;
        }
        if (listingThread_.joinable()) listingThread_.join();  // the last listing, already done
        listingThread_ = std::thread([listing = listing_, options = listingOptions_] {
            std::vector<AudioEndpointInfo> list =
                ListSources(*CreatePulseDeviceCapture(options), *CreateAppSource(options));
            std::lock_guard<std::mutex> lock(listing->mutex);
            listing->list = std::move(list);
            listing->answered = true;
            listing->busy = false;
        });
    }
    bool TakeEndpoints(std::vector<AudioEndpointInfo>& list) override {
        std::lock_guard<std::mutex> lock(listing_->mutex);
        if (!listing_->answered) return false;
        listing_->answered = false;
        list = std::move(listing_->list);
        return true;
    }
    bool Start(const std::string& deviceId, AudioCallback callback) override {
        LoopbackCapture* next = IsApplicationId(deviceId) ? app_.get() : device_.get();
        if (next != active_) active_->Stop();
        active_ = next;
        return active_->Start(deviceId, std::move(callback));
    }
    void Stop() override { active_->Stop(); }
    bool IsRunning() const override { return active_->IsRunning(); }
    bool IsStarting() const override { return active_->IsStarting(); }
    int SampleRate() const override { return active_->SampleRate(); }
    std::string DeviceName() const override { return active_->DeviceName(); }
    std::string LastError() const override { return active_->LastError(); }
    bool NeedsRestart() const override { return active_->NeedsRestart(); }
    // Every text either source reports is one of the shared ones or names its step.
    CaptureFailure LastFailure() const override { return FailureOf(LastError()); }
    bool SourcePlaying() const override { return active_->SourcePlaying(); }

private:
    LinuxCaptureOptions listingOptions_;  // the switch's own, with a cancel for the listings
    std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
    std::thread listingThread_;
    std::unique_ptr<LoopbackCapture> device_;
    std::unique_ptr<LoopbackCapture> app_;
    LoopbackCapture* active_ = device_.get();
};

}  // namespace

std::unique_ptr<LoopbackCapture> CreateLinuxCapture(const LinuxCaptureOptions& options) {
    return std::make_unique<SourceSwitch>(options);
}

std::unique_ptr<LoopbackCapture> CreateLoopbackCapture() { return CreateLinuxCapture(LinuxCaptureOptions{}); }
