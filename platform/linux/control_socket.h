// One running instance per user, reached through a Unix socket in the user's runtime folder: a
// second start asks the first to show its window, and `wavepluck --grab` asks it to save what it
// just heard. Only the shell and platform/linux/ include this.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/control_protocol.h"

namespace platform_linux {

enum class InstanceClaim {
    Serving,      // this process is the instance: it listens and answers from PumpControl
    AnotherRuns,  // another process of this user holds the claim
    Unavailable,  // no socket could be made (`detail` says why): run without one
};
// Decides this process's role before a window is made. The socket is "wavepluck.sock" in
// $XDG_RUNTIME_DIR, or in a 0700 folder of the user's own under $TMPDIR (or /tmp) when that is
// unset; a folder that is not the user's own and private is never used. A socket left by a killed
// instance is replaced; a live instance's is never taken. Where no socket can be made the claim is
// still taken where a lock can be placed, so a second start is told that one runs
// (platform::GrabCommandProblem says why the socket is missing).
InstanceClaim ClaimInstance(std::string& detail);

// Every loop turn while serving; never blocks on a client. `raise` shows and raises the window;
// grabs go to the handler set with platform::SetGrabHandler, and one it answers later
// (platform::AnswerGrabLater) keeps its client, told every second that the file is being written.
void PumpControl(const std::function<void()>& raise);
// The same while code waits inside a frame (the folder picker): App::Frame is never entered
// again, so a grab is told the instance is busy; a raise touches only the window and is served.
void PumpControlInsideFrame(const std::function<void()>& raise);
// At exit: the socket is closed and removed and the claim let go.
void ShutdownControl();

// Asks the app for a grab of the user's set length, as `--grab` without seconds does: what the
// grab shortcut calls. Nothing happens before the app offers grabs.
void AskForGrab();

// A command's side: sends one request to the running instance and waits for the whole reply, at
// most `timeout` in all (the connection, which a stopped instance never takes, included), and as
// long again after each sign of life of an instance writing a long grab's file.
struct ControlAnswer {
    enum class Result {
        Answered,      // `text` is the reply as received
        NotRunning,    // nothing listens on the socket
        NotAnswering,  // the timeout passed first
        Unreachable,   // no socket can be made here (`text` says why): whether one runs is unknown
        Failed,        // `text` says why
    };
    Result result = Result::Failed;
    std::string text;
};
ControlAnswer AskInstance(const control::Request& request, std::chrono::milliseconds timeout);

}  // namespace platform_linux
