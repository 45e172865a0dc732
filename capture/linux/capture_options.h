// The Linux capture's own knobs, for tests and measurements: the program itself runs on the
// defaults (CreateLoopbackCapture), and both sound-server backends read the same record.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class WaitCancel;

struct LinuxCaptureOptions {
    // The PulseAudio (or pipewire-pulse) server's address in libpulse's syntax ("unix:/path");
    // empty means libpulse's own lookup (PULSE_SERVER, then the user's server). A server is never
    // spawned.
    std::string pulseServer;
    // An application source on a PipeWire system records through PipeWire itself: the daemon's
    // socket, by name or path (PIPEWIRE_REMOTE's syntax); empty means PipeWire's own lookup
    // (PIPEWIRE_REMOTE, then pipewire-0 in the runtime folder).
    std::string pipewireRemote;
    // Longest wait for any answer of a sound server; past it the operation fails with a text.
    std::chrono::milliseconds answerTimeout{2000};
    // Longest Start waits for the server before it leaves the start to finish in the background
    // (IsStarting): below a frame, so the UI never waits on a slow or stopped server.
    std::chrono::milliseconds startWait{10};
    // Which way an application source records: as the server found at its start says (PipeWire's
    // pulse server: through PipeWire; PulseAudio: through libpulse), or always the one named.
    enum class AppPath { Detect, PulseAudio, PipeWire };
    AppPath appPath = AppPath::Detect;
    // When set, its Cancel ends every wait on a server of the connections made with these options
    // (a listing given up at quit).
    std::shared_ptr<WaitCancel> cancel;
};
