// What an end-to-end test on a private X server needs around the program under test: start and
// stop programs with an argument vector, drive the real pointer with xdotool, wait for files, read
// logs, and an XDND drop target (tests/platform/xdnd_target) that records what it was handed.
// Link `wavepluck_x11_rig`; run the test under scripts/with-xvfb [--wm].
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace x11_rig {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::filesystem::path& path);
// The lines that start with `prefix`.
std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& prefix);
// Steady-clock nanoseconds, comparable across the processes of one machine.
long long NowNs();

// Starts a program (argv[0] looked up in PATH) with `env` (default: ours); -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, char** env = nullptr);
// The exit status (-1 for a signal), or nothing when it did not end in time: it is then killed.
std::optional<int> WaitExit(pid_t pid, Clock::duration timeout);
// Runs `xdotool args...` to its end; false when it fails. Chained commands such as
// {"mousemove", "--window", id, "50", "50", "mousedown", "1", "sleep", "0.1", ...} run in one go.
bool Xdotool(const std::vector<std::string>& args);
// What `args...` writes to its standard output (through the file `scratch`), or nothing when it
// fails or takes over 10 s.
std::optional<std::string> Output(const std::vector<std::string>& args, const std::filesystem::path& scratch);
bool WaitForFile(const std::filesystem::path& path, Clock::duration timeout);

// The drop target program. Its log lines (see xdnd_target.cpp): "enter version=5 types=...",
// "action XdndActionCopy", "data ...", "leave", "drop", "finished success=1".
class DropTarget {
public:
    DropTarget() = default;
    ~DropTarget() { Stop(); }
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    // Starts it with its files in `dir` and extra `flags` (--refuse, --fail, --exit-on-drop,
    // --answer-only-positions), waits for its window and moves it to (x, y). False on failure.
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& flags = {}, int x = 700,
               int y = 100);
    // Stops it and removes its files.
    void Stop();

    // Its X window id in decimal, for `xdotool mousemove --window`.
    const std::string& Window() const { return window_; }
    std::vector<std::string> Log() const { return Lines(dir_ / "target.log"); }
    // The URI list it held when the drop came, byte for byte; empty without a drop.
    std::string Data() const { return ReadAll(dir_ / "target.data"); }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string window_;
};

}  // namespace x11_rig
