// Which server answers the PulseAudio protocol: PulseAudio itself, or PipeWire's pulse server
// (then the application source records through PipeWire's own API).
#pragma once

#include <optional>
#include <string>

#include "capture/linux/capture_options.h"

enum class SoundServer { PulseAudio, PipeWire };

// Asks the server for its name; nothing when it cannot be reached (then `error` says why) or the
// wait was cancelled. Waits at most options.answerTimeout.
std::optional<SoundServer> ProbeSoundServer(const LinuxCaptureOptions& options, std::string& error);
