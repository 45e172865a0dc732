// The command side of the one running instance: `wavepluck --grab` and a second plain start.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

namespace shell_linux {

// How long each side waits in all for the running instance, its connection included. A short grab
// (a minute at 192 kHz writes ~69 MB) is answered well within it even on a slow disk; while a
// longer one is written the instance says so every second, and the grab's patience starts again
// with each such sign of life, so an hour's file is waited for as long as it takes.
inline constexpr std::chrono::milliseconds kGrabPatience = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds kRaisePatience = std::chrono::seconds(5);

// `wavepluck --grab [SECONDS]`: asks the running instance for the file and prints its path on
// `out`; says why on `err` otherwise ("Wavepluck is not answering" once `patience` has passed).
// The exit code: 0 written, 1 not running, not answering, not reachable, busy or not written.
int RunGrabCommand(std::optional<double> seconds, std::FILE* out, std::FILE* err,
                   std::chrono::milliseconds patience = kGrabPatience);

// A plain start while another instance holds the claim: asks it to show its window, waiting up
// to `patience` in all for one that is still starting. The exit code: 0 raised, 1 otherwise (also
// when the instance runs without a socket: a second one never records beside it).
int RaiseRunningInstance(std::FILE* err, std::chrono::milliseconds patience = kRaisePatience);

}  // namespace shell_linux
