// The programs of the tests' own on the private PipeWire, for the application-source tests and the
// capture bench: a JACK client (run through pw-jack, PipeWire's JACK), a native stream whose node
// names no application, crowds of nodes; and what the graph looks like from outside (pw-link).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/capture/linux/pulse/pulse_rig.h"

namespace pipewire_programs {

// A program spoken to a line at a time through its standard input and output. Ended (its input
// closed, then killed if it does not end within a few seconds) when it goes.
class LineProgram {
public:
    LineProgram() = default;
    ~LineProgram() { Finish(); }
    LineProgram(const LineProgram&) = delete;
    LineProgram& operator=(const LineProgram&) = delete;

    // False when it could not be started.
    bool Start(const std::vector<std::string>& argv);
    // Until it prints `line`; false at its end or after `limit`.
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends one command and reads the lines of its answer up to "ok" (true) or "error ..." (false).
    bool Command(const std::string& command, std::vector<std::string>* lines = nullptr);
    // Closes its input and waits for its end; its exit status (-1 when killed or never started).
    int Finish();
    pid_t Pid() const { return pid_; }

private:
    bool ReadLine(std::string& line, std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;  // read but not yet a whole line
};

// jack_tone_client CLIENT PORTS... through pw-jack: each port "NAME=HZ:PEAK[:held]".
std::vector<std::string> JackToneClient(const std::string& client, const std::vector<std::string>& ports);
// The JACK name of a rig sink's playback port of `channel` ("FL", "MONO"), as the client's
// "devices" command lists them among the other input ports (PipeWire's JACK names a device by its
// description); empty when it is not listed.
std::string JackPlayback(LineProgram& jack, const pulse_rig::RigSink& sink, const std::string& channel);
// The process binary a JACK client of jack_tone_client reports.
inline constexpr const char* kJackToneBinary = "jack_tone_client";

// pw_tone_stream: a stereo sine of `hz` at `peak` for `seconds` to `sink`, from a native stream
// whose node carries no application properties (as GStreamer's pipewiresink makes it).
std::vector<std::string> ToneStream(const std::string& sink, double hz, double peak, double seconds);
inline constexpr const char* kToneStreamBinary = "pw_tone_stream";

// pw_crowd: `count` nodes of one program (as PipeWire's JACK makes them for JACK clients), the
// first `linked` of them linked to `sink`'s front left and right, the others nowhere. Prints
// "ready" once all are there and linked.
std::vector<std::string> Crowd(int count, const std::string& sink, int linked);
inline constexpr const char* kCrowdBinary = "pw_crowd";

// The output ports of nodes whose names start with `nodePrefix` that are linked to a device's
// playback port now, and how many of those have no link to the application capture's stream (its
// node "wavepluck-application"); both -1 when pw-link failed.
struct DeviceLinked {
    int ports = -1;
    int unrecorded = -1;
};
DeviceLinked DeviceLinkedPorts(const std::string& nodePrefix);

}  // namespace pipewire_programs
