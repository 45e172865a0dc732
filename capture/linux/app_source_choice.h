// The application source that fits the sound server: through PipeWire's own API where PipeWire's
// pulse server answers, through libpulse on PulseAudio. Output devices are recorded through
// libpulse on both.
#pragma once

#include <memory>

#include "capture/linux/capture_options.h"
#include "capture/loopback_capture.h"

std::unique_ptr<LoopbackCapture> CreateAppSource(const LinuxCaptureOptions& options);
