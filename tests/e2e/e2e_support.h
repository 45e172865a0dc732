// What the end-to-end tests need to drive the real program: start it with a private home and
// environment, run the X tools (xdotool, xprop) against it, and read the screenshots it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace e2e {

using namespace std::chrono_literals;

// Environment changes for a child: a value sets the variable, no value removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Output and status of a helper program run to its end.
struct ToolResult {
    int exitCode = -1;  // -1: did not start, was killed, or timed out
    std::string out;
};
// `stderrFile`, when given, takes what the tool says on stderr.
ToolResult RunTool(const std::vector<std::string>& argv, const EnvChanges& env = {},
                   std::chrono::milliseconds timeout = 10s, const std::filesystem::path& stderrFile = {});

// One run of a program; killed (and reaped) when destroyed while still running.
class Process {
public:
    Process(const std::vector<std::string>& argv, const EnvChanges& env, const std::filesystem::path& stderrFile);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Running();
    // The exit code once it ended; nothing when it did not end in time (it keeps running) or was
    // ended by a signal.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Exited() const { return reaped_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A decoded PNG, RGB.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    Rgb At(int x, int y) const;
};
std::optional<Image> LoadPng(const std::filesystem::path& path);

// Rectangle [x0, x1) x [y0, y1) in image pixels.
struct Box {
    int x0, y0, x1, y1;
};
// The most frequent colour in the box.
Rgb MostCommon(const Image& image, const Box& box);
// How many pixels of the box satisfy `test`.
int Count(const Image& image, const Box& box, const std::function<bool(Rgb)>& test);
bool Near(Rgb a, Rgb b, int tolerance = 3);

// The test's own home: HOME, XDG_CONFIG_HOME, the runtime folder, the music folder; removed at the end.
class Home {
public:
    Home();
    const std::filesystem::path& Root() const { return root_.path(); }
    std::filesystem::path SettingsDir() const { return Root() / "config" / "Wavepluck"; }
    // HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for the program, and no session bus (reveal stays
    // inside the test).
    EnvChanges Env() const;

private:
    TempDir root_;
};

// The program under test with the home's environment plus `extra`; stderr to <home>/stderr.txt.
std::vector<std::string> ProgramArgv();
EnvChanges Merge(EnvChanges base, const EnvChanges& extra);

// The program's visible top-level window (X id as decimal text), waited for up to `timeout`;
// nothing when it did not appear or `process` ended first. `runAs` goes before the xdotool command
// (an X server that admits only another user's clients).
std::optional<std::string> WaitForWindow(Process& process, std::chrono::milliseconds timeout = 15s,
                                         const std::vector<std::string>& runAs = {});

// Plays a 440 Hz tone at half scale into the sound server's default sink until destroyed.
std::unique_ptr<Process> PlayTone(const Home& home);

// xdotool with the given arguments; true when it succeeded.
bool Xdo(const std::vector<std::string>& args);
// Moves the pointer to (x, y) inside `window` (window-relative pixels).
bool PointerTo(const std::string& window, int x, int y);
// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

}  // namespace e2e
