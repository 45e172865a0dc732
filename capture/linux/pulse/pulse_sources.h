// The Linux backend's two kinds of source behind CreatePulseCapture: an output device (the mix of a
// sink, from its monitor) and an application (its playback streams, each from the sink it plays
// on, mixed). CreatePulseCapture hands each Start to the one the id names.
#pragma once

#include <memory>
#include <vector>

#include "capture/linux/capture_options.h"

std::unique_ptr<LoopbackCapture> CreatePulseDeviceCapture(const PulseCaptureOptions& options);
// Start takes an application id ("app:..."); EnumerateEndpoints lists the applications playing now.
std::unique_ptr<LoopbackCapture> CreatePulseAppCapture(const PulseCaptureOptions& options);
