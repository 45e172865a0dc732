// The Linux backend's application source on a PipeWire system, through PipeWire's own API: one
// capture stream whose two inputs are linked straight to the output ports of every playback stream
// of the chosen application, so that PipeWire sums them at one clock.
#pragma once

#include <memory>

#include "capture/linux/capture_options.h"
#include "capture/loopback_capture.h"

// Start takes an application id ("app:..."); EnumerateEndpoints lists the applications playing now,
// with the ids and names the libpulse application source gives them.
std::unique_ptr<LoopbackCapture> CreatePipeWireAppCapture(const LinuxCaptureOptions& options);
