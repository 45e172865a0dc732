// The name the server behind the PulseAudio protocol gives itself, which is how the Linux capture
// tells PipeWire's pulse server from PulseAudio without asking PipeWire.
#pragma once

#include <optional>
#include <string>

#include "capture/linux/capture_options.h"

// Asks the server for its name (options.pulseServer, libpulse's lookup when empty); nothing when
// it cannot be reached (then `error` says why) or the wait was cancelled (then `error` is left
// alone). Waits at most options.answerTimeout, on its caller's thread.
std::optional<std::string> PulseServerName(const LinuxCaptureOptions& options, std::string& error);
