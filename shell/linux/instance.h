// The command side of the one running instance: `wavepluck --grab` and a second plain start.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

namespace shell_linux {

// `wavepluck --grab [SECONDS]`: asks the running instance for the file and prints its path on
// `out`; says why on `err` otherwise. The exit code: 0 written, 1 not running or not written.
int RunGrabCommand(std::optional<double> seconds, std::FILE* out, std::FILE* err);

// A plain start while another instance holds the claim: asks it to show its window, waiting up
// to `patience` for one that is still starting. The exit code: 0 raised, 1 no answer.
int RaiseRunningInstance(std::FILE* err, std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace shell_linux
