// The Linux program's capture with knobs a test or measurement sets; CreateLoopbackCapture() is
// this with the default options, so both run the same switch over the same sources.
#pragma once

#include <memory>

#include "capture/linux/capture_options.h"
#include "capture/loopback_capture.h"

// One LoopbackCapture over the output devices (libpulse, on PulseAudio and on PipeWire's pulse
// server) and the applications playing now (libpulse or PipeWire's own API, chosen at each start).
std::unique_ptr<LoopbackCapture> CreateLinuxCapture(const LinuxCaptureOptions& options);
