// The libpulse backend's two kinds of source behind CreateLinuxCapture: an output device (the mix of
// a sink, from its monitor) and an application (its playback streams, each from the sink it plays
// on, mixed). The Linux capture's switch hands each Start to the one the id names.
#pragma once

#include <memory>
#include <vector>

#include "capture/linux/capture_options.h"
#include "capture/loopback_capture.h"

std::unique_ptr<LoopbackCapture> CreatePulseDeviceCapture(const LinuxCaptureOptions& options);
// Start takes an application id ("app:..."); EnumerateEndpoints lists the applications playing now.
std::unique_ptr<LoopbackCapture> CreatePulseAppCapture(const LinuxCaptureOptions& options);
