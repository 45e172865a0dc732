// Chooses, at each start, between the two application sources by asking the server its name
// (options.appPath can force one); PipeWire's source needs its daemon's socket as well. The answer is kept while a capture runs well; a start after a
// failure or a restart request asks again, since the server may have been replaced.
//
// Threads: every operation on the UI thread. The question to the server can take up to the
// timeout, so a start that must ask leaves it, and the chosen source's own Start, to a thread of its
// own (IsStarting), like the sources do with their connections. `active_` is set by that thread
// before the chosen Start is called, and read by the UI thread through the sources' own
// thread-safe accessors.
#include "capture/linux/app_source_choice.h"

#include "capture/linux/pipewire/pipewire_app_capture.h"
#include "capture/linux/pipewire/pipewire_socket.h"
#include "capture/linux/sound_server_probe.h"
#include "capture/linux/pulse/pulse_sources.h"
#include "capture/linux/wait_cancel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using AppPath = LinuxCaptureOptions::AppPath;

class AppSourceChoice final : public LoopbackCapture {
public:
    explicit AppSourceChoice(const LinuxCaptureOptions& options)
        : options_(options), pulse_(CreatePulseAppCapture(options)), pipewire_(CreatePipeWireAppCapture(options)) {}
    ~AppSourceChoice() override { Stop(); }

    // May wait on the server, as every EnumerateEndpoints does.
    std::vector<AudioEndpointInfo> EnumerateEndpoints() override {
        std::string error;
        const std::optional<AppPath> path = Choose(options_, error);
        if (!path) return {};
        return Source(*path)->EnumerateEndpoints();
    }

    bool Start(const std::string& deviceId, AudioCallback callback) override {
        LoopbackCapture* last = active_;
        const bool keep = last && last->IsRunning() && !last->NeedsRestart();
        std::string previous = LastError();
        Stop();
        if (options_.appPath != AppPath::Detect || keep) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                error_.clear();
            }
            LoopbackCapture* next = options_.appPath != AppPath::Detect ? Source(options_.appPath) : last;
            active_ = next;
            return next->Start(deviceId, std::move(callback));
        }
        // Until the choice is made, the last start's text stands.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::move(previous);
        }
        active_ = nullptr;
        probeCancel_ = std::make_shared<WaitCancel>();
        starting_ = true;
        chooser_ = std::thread([this, deviceId, callback = std::move(callback)]() mutable {
            LinuxCaptureOptions probeOptions = options_;
            probeOptions.cancel = probeCancel_;
            std::string error;
            if (const std::optional<AppPath> path = Choose(probeOptions, error)) {
                LoopbackCapture* next = Source(*path);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    error_.clear();
                }
                active_ = next;
                next->Start(deviceId, std::move(callback));
            } else if (!error.empty()) {  // empty: given up by Stop, the last text stands
                std::lock_guard<std::mutex> lock(mutex_);
                error_ = std::move(error);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                starting_ = false;
            }
            ended_.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ended_.wait_for(lock, options_.startWait, [this] { return !starting_; })) return false;
        }
        chooser_.join();
        return IsRunning();
    }

    void Stop() override {
        if (chooser_.joinable()) {
            probeCancel_->Cancel();
            chooser_.join();
        }
        starting_ = false;
        if (LoopbackCapture* active = active_) active->Stop();
    }
    bool IsRunning() const override {
        LoopbackCapture* active = active_;
        return active && active->IsRunning();
    }
    bool IsStarting() const override {
        LoopbackCapture* active = active_;
        return starting_ || (active && active->IsStarting());
    }
    int SampleRate() const override {
        LoopbackCapture* active = active_;
        return active ? active->SampleRate() : 48000;
    }
    std::string DeviceName() const override {
        LoopbackCapture* active = active_;
        return active ? active->DeviceName() : "";
    }
    std::string LastError() const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_.empty()) return error_;
        }
        LoopbackCapture* active = active_;
        return active ? active->LastError() : "";
    }
    bool SourcePlaying() const override {
        LoopbackCapture* active = active_;
        return !active || active->SourcePlaying();
    }
    bool NeedsRestart() const override {
        LoopbackCapture* active = active_;
        return active && active->NeedsRestart();
    }

private:
    static std::optional<AppPath> Choose(const LinuxCaptureOptions& options, std::string& error) {
        if (options.appPath != AppPath::Detect) return options.appPath;
        const std::optional<SoundServer> server = ProbeSoundServer(options, error);
        if (!server) return std::nullopt;
        // PipeWire's pulse server whose daemon cannot be reached from here (a sandbox that lets
        // only the pulse socket through): the libpulse source still records the application.
        if (*server == SoundServer::PipeWire && !PipeWireSocket(options.pipewireRemote).empty())
            return AppPath::PipeWire;
        return AppPath::PulseAudio;
    }
    LoopbackCapture* Source(AppPath path) const { return path == AppPath::PipeWire ? pipewire_.get() : pulse_.get(); }

    const LinuxCaptureOptions options_;
    std::unique_ptr<LoopbackCapture> pulse_;
    std::unique_ptr<LoopbackCapture> pipewire_;
    std::atomic<LoopbackCapture*> active_{nullptr};
    std::thread chooser_;
    std::shared_ptr<WaitCancel> probeCancel_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::atomic<bool> starting_{false};  // turns false under mutex_
    std::string error_;                  // the question to the server failed; under mutex_
};

}  // namespace

std::unique_ptr<LoopbackCapture> CreateAppSource(const LinuxCaptureOptions& options) {
    return std::make_unique<AppSourceChoice>(options);
}
