// The Linux capture backend's own knobs, for tests and measurements. CreateLoopbackCapture() builds
// the backend with the default options.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "capture/loopback_capture.h"

class PulseWaitCancel;

struct PulseCaptureOptions {
    // Server address in libpulse's syntax ("unix:/path"); empty means libpulse's own lookup
    // (PULSE_SERVER, then the user's server). A server is never spawned.
    std::string server;
    // Longest wait for any answer of the server; past it the operation fails with a text.
    std::chrono::milliseconds timeout{2000};
    // Longest Start waits for the server before it leaves the start to finish in the background
    // (IsStarting): below a frame, so the UI never waits on a slow or stopped server.
    std::chrono::milliseconds startWait{10};
    // An application source on a PipeWire system records through PipeWire itself: the daemon's
    // socket, by name or path (PIPEWIRE_REMOTE's syntax); empty means PipeWire's own lookup
    // (PIPEWIRE_REMOTE, then pipewire-0 in the runtime folder).
    std::string pipewireRemote;
    // Which way an application source records: as the server found at its start says (PipeWire's
    // pulse server: through PipeWire; PulseAudio: through libpulse), or always the one named.
    enum class AppPath { Detect, PulseAudio, PipeWire };
    AppPath appPath = AppPath::Detect;
    // When set, its Cancel ends every wait on the server of the connections made with these
    // options (a listing given up at quit).
    std::shared_ptr<PulseWaitCancel> cancel;
};

std::unique_ptr<LoopbackCapture> CreatePulseCapture(const PulseCaptureOptions& options);
