// What the capture tests and measurements need around the private sound server that
// scripts/pulse-server runs: its sinks, its control commands, sound files and client programs.
// Programs are started with an argument vector and inherit PULSE_SERVER, so they only ever talk to
// the private server.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "capture/loopback_capture.h"

namespace pulse_rig {

// The sinks scripts/pulse-server creates; the first is the server's default.
struct RigSink {
    const char* id;
    const char* description;
    int rate;
    int channels;
    const char* channelMap;
};
inline constexpr RigSink kStereo44{"wavepluck_stereo44", "Stereo 44.1k", 44100, 2, "front-left,front-right"};
inline constexpr RigSink kSurround48{"wavepluck_surround48", "Surround 5.1 48k", 48000, 6,
                                     "front-left,front-right,rear-left,rear-right,front-center,lfe"};
inline constexpr RigSink kMono48{"wavepluck_mono48", "Mono 48k", 48000, 1, "mono"};

// Empty when PULSE_SERVER names the private server of scripts/pulse-server; otherwise a sentence
// saying how to run the program.
std::string MissingServer();

// Runs a program to its end; returns its exit status (-1 when it could not start or was killed).
// `out` receives its standard output.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr);
// Starts a program without waiting; -1 when it could not start. Reap it with Wait.
pid_t Spawn(const std::vector<std::string>& argv);
// Like Spawn, with the program's standard input fed from a pipe whose writing end goes to `input`.
pid_t SpawnWithInput(const std::vector<std::string>& argv, int& input);
int Wait(pid_t pid);
// Whether a program started by Spawn has ended; it stays to be reaped by Wait.
bool HasExited(pid_t pid);

// The server control of scripts/pulse-server: "kill" (crash), "start", "stop", "freeze" (SIGSTOP:
// connections are accepted, never answered), "thaw". False on failure.
bool ServerControl(const std::string& command);

// A float WAV of a sine of `hz` (1 kHz unless told): channel c carries amplitude gains[c];
// `seconds` long at `rate`.
bool WriteTone(const std::filesystem::path& file, int rate, const std::vector<double>& gains, double seconds,
               double hz = 1000.0);

// A float WAV whose channel c is a sine of hz[c] at amplitude `gain`; `seconds` long at `rate`.
bool WriteChannelTones(const std::filesystem::path& file, int rate, const std::vector<double>& hz, double gain,
                       double seconds);

// paplay's arguments that make its stream belong to the application `binary` named `name`.
std::vector<std::string> AppPlayer(const std::string& binary, const std::string& name, const std::string& sink,
                                   const std::filesystem::path& file);
// Whether the server is PipeWire's pulse server (scripts/pipewire-server) rather than PulseAudio.
bool OnPipeWire();
// What the server's fold of a stereo stream onto a mono sink does to each channel, in dB: the
// level a tone in one channel has in the mono mix. Measured: PulseAudio and PipeWire 1.4 (Debian
// 13) take half of each channel (-6.02 dB), PipeWire 0.3.65 (Debian 12) -3.01 dB; PipeWire from
// 1.0 is taken to fold as 1.4 does.
double MonoFoldDb();
// Playback streams (sink inputs) the server has now, the harness's keep-alives included; -1 when
// pactl failed.
int SinkInputs();
// The indices of the record streams (source outputs) the server has now; empty when pactl failed.
std::vector<int> SourceOutputs();
// Ends a record stream as a mixer applet does (pactl has no such command); false on failure.
bool KillSourceOutput(int index);
// The index of the newest playback stream, -1 when there is none.
int NewestSinkInput();

// Runs pactl; false when it failed. `out` receives what it printed.
bool Pactl(const std::vector<std::string>& args, std::string* out = nullptr);
// Loads a null sink (rate, channels, description) and returns its module index, or -1.
int LoadNullSink(const std::string& name, int rate, int channels, const std::string& description);
// The sample rate the server reports for a sink, 0 when it has no such sink.
int SinkRate(const std::string& name);

// Polls `done` every few milliseconds until it holds or `limit` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Start, and when the capture leaves the start to go on in the background, its end (at most
// 10 s): whether the capture runs. For tests of what a start does, not of how long it takes.
bool StartSettled(LoopbackCapture& capture, const std::string& deviceId, AudioCallback callback);

}  // namespace pulse_rig
