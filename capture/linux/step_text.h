// The words a failed start or listing is reported in, for the steps both sound-server backends take:
// one home, so the user reads the same text whichever server the capture met.
#pragma once

#include <string>

// The steps of a start and of a listing, as the error texts name them.
inline constexpr const char* kConnectStep = "Connecting to the sound server";
inline constexpr const char* kStartStep = "Starting capture";

// "<step> failed (<reason>)": `reason` is the sound-server library's own text for its error.
inline std::string StepFailed(const char* step, const std::string& reason) {
    return std::string(step) + " failed (" + reason + ")";
}
