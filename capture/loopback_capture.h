// The boundary between the application and whatever records the computer's audio output.
// The application sees only this interface; CreateLoopbackCapture names the one implementation.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One source the user can choose: an output device, or an application that plays now.
struct AudioEndpointInfo {
    std::string id;      // persistent identifier; stored in Settings::deviceId, never empty in a list
    std::string name;    // display name; equal to id when the device reports none
    bool isDefault = false;
    bool isApplication = false;  // an application's playback (id "app:..."), listed after the devices
};

// Why a capture is not running, in the words the user is shown beside its own text.
enum class CaptureFailure {
    None,
    ServerUnreachable,  // no sound server answers
    DeviceGone,         // the chosen output device is not there (any more)
    Other,              // LastError() says what
};

// Called on the audio thread with `frames` interleaved stereo frames (L0, R0, L1, R1, ...),
// 1 <= frames <= 16384. The memory is valid only during the call.
using AudioCallback = std::function<void(const float* interleaved, std::size_t frames)>;

class LoopbackCapture {
public:
    virtual ~LoopbackCapture() = default;

    // The output devices that can be chosen now, in the system's order; empty when none qualify.
    // May wait on the sound server: the UI asks through RequestEndpoints instead.
    virtual std::vector<AudioEndpointInfo> EnumerateEndpoints() = 0;
    // Asks for a fresh EnumerateEndpoints list without waiting for it; TakeEndpoints hands it over
    // once it has arrived. A backend whose server may keep it waiting lists in the background;
    // this one answers at once.
    virtual void RequestEndpoints() {
        requested_ = EnumerateEndpoints();
        answered_ = true;
    }
    // True once per request, when its list has arrived (then in `list`); false leaves `list` alone.
    virtual bool TakeEndpoints(std::vector<AudioEndpointInfo>& list) {
        if (!answered_) return false;
        answered_ = false;
        list = std::move(requested_);
        return true;
    }
    // Stops whatever runs, then captures `deviceId` ("" follows the system default output).
    // False leaves nothing running and a one-line message in LastError(), unless IsStarting()
    // says the start goes on in the background.
    virtual bool Start(const std::string& deviceId, AudioCallback callback) = 0;
    // Returns only when the callback can no longer run; releases it. Gives up a start under way.
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    // True while a start that returned false goes on in the background (a backend that must not
    // keep the UI waiting on a slow sound server). Once it turns false the start has ended:
    // IsRunning(), SampleRate() and DeviceName() tell its outcome, or LastError() why it failed.
    // Until then LastError() keeps the previous start's text.
    virtual bool IsStarting() const { return false; }
    virtual int SampleRate() const = 0;
    virtual std::string DeviceName() const = 0;
    virtual std::string LastError() const = 0;
    // The capture went stale (device gone, rate or default changed): the owner calls Start again.
    virtual bool NeedsRestart() const = 0;
    // What kind of failure LastError() describes (None while it is empty).
    virtual CaptureFailure LastFailure() const {
        return LastError().empty() ? CaptureFailure::None : CaptureFailure::Other;
    }
    // An application source records its application's silence while the application plays
    // nothing (as designed); this says whether it plays now. A device always counts as playing.
    virtual bool SourcePlaying() const { return true; }

private:
    std::vector<AudioEndpointInfo> requested_;
    bool answered_ = false;
};

// The platform's one implementation, idle: not running, rate 48000, no error, no callback.
std::unique_ptr<LoopbackCapture> CreateLoopbackCapture();
