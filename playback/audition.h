// Hearing a span before taking it: the interface the app plays through, whatever the sound
// server. A backend connects, feeds and times the stream on threads of its own; every call here
// returns at once, so a server that hangs never holds up the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What plays: Frames() stereo frames at Rate(), read in order, a block at a time, on the
// audition's feeding thread (never the UI thread).
class AuditionSource {
public:
    virtual ~AuditionSource() = default;
    virtual int32_t Rate() const = 0;
    virtual int64_t Frames() const = 0;
    // Feeding thread. Frames [at, at + n) of the span as interleaved stereo floats
    // (0 <= at, at + n <= Frames()).
    virtual void Read(int64_t at, int64_t n, float* interleaved) = 0;
};

enum class AuditionState {
    Idle,      // nothing asked for, stopped, or played to its end
    Starting,  // connecting, or waiting for the first sound
    Playing,   // the stream runs
    Failed,    // the start or the stream failed; Failure() says why
};

class Audition {
public:
    virtual ~Audition() = default;

    // UI thread; returns at once. Plays `source` from its first frame, after whatever played
    // before is stopped; with `loop` the first frame follows the last with no gap.
    virtual void Start(std::shared_ptr<AuditionSource> source, bool loop) = 0;
    // UI thread; returns at once. Silence within one block.
    virtual void Stop() = 0;
    // Any thread. Looping off lets the pass under way (or, for a short span, the few queued
    // behind it, under half a second) play to its end.
    virtual void SetLoop(bool loop) = 0;

    // Any thread.
    virtual AuditionState State() const = 0;
    // Frames of the source heard so far since Start, passes of a loop counted on (so frame
    // FramesHeard() % Frames() is at the speaker); 0 until the first is heard.
    virtual int64_t FramesHeard() const = 0;
    // The one-line reason of the last failure ("" when none).
    virtual std::string Failure() const = 0;
};

// The program's backend for this system (playback/linux/: libpulse).
std::unique_ptr<Audition> CreateAudition();
