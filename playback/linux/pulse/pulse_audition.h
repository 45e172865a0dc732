// The audition on libpulse (PulseAudio, and PipeWire through its pulse server): one playback
// stream named "Wavepluck audition" to the default output, on a threaded main loop and a context
// of its own, fed from an AuditionFeed.
#pragma once

#include <memory>

#include "playback/audition.h"

// The stream's name, as the server's stream lists show it.
inline constexpr const char* kAuditionStreamName = "Wavepluck audition";

std::unique_ptr<Audition> CreatePulseAudition();
