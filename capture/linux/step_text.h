// The words a failed start or listing is reported in, for the steps both sound-server backends take:
// one home, so the user reads the same text whichever server the capture met.
#pragma once

#include <string>

#include "capture/loopback_capture.h"

// The steps of a start and of a listing, as the error texts name them.
inline constexpr const char* kConnectStep = "Connecting to the sound server";
inline constexpr const char* kStartStep = "Starting capture";

// The device a start looked for is not there: no default output at all, or not the one chosen.
inline constexpr const char* kNoOutputDevice = "No audio output device found";
inline constexpr const char* kDeviceUnavailable = "Selected output device is not available";

// "<step> failed (<reason>)": `reason` is the sound-server library's own text for its error.
inline std::string StepFailed(const char* step, const std::string& reason) {
    return std::string(step) + " failed (" + reason + ")";
}

// What kind of failure one of these texts reports, for the words the user is shown beside it.
inline CaptureFailure FailureOf(const std::string& error) {
    if (error.empty()) return CaptureFailure::None;
    if (error.rfind(std::string(kConnectStep) + " failed", 0) == 0) return CaptureFailure::ServerUnreachable;
    if (error == kNoOutputDevice || error == kDeviceUnavailable) return CaptureFailure::DeviceGone;
    return CaptureFailure::Other;
}
