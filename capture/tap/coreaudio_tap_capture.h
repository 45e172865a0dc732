// The process-tap capture backend: records what an output device plays through a process tap
// wrapped in a private aggregate device, and asks for a restart when the capture goes stale.
// It is written against audio_hal::AudioHal: on macOS a layer over CoreAudio, in the tests a
// simulated one. It does not provide CreateLoopbackCapture; a platform's factory calls this.
#pragma once

#include <memory>

#include "capture/tap/audio_hal.h"
#include "capture/loopback_capture.h"

// An idle capture object (not running, 48000 Hz, no error) that already watches the system's
// default output. `hal` must outlive it. UI thread.
std::unique_ptr<LoopbackCapture> CreateTapCapture(audio_hal::AudioHal& hal);
