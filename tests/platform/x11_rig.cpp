// The end-to-end rig on a private X server: processes, xdotool, files, the drop target.
#include "tests/platform/x11_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

// Supplies the helpers that end-to-end tests use to start programs, drive the pointer and keyboard
// through xdotool, and read what the programs wrote. Programs are started by Spawn or Output and
// collected by WaitExit, which puts a limit on each wait. DropTarget runs a separate target window
// and communicates with it through files: a ready file announces the window, and its first line is
// the identifier later passed to xdotool.
extern char** environ;

namespace x11_rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        // rfind with position 0 tests only the start of the line.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

pid_t Spawn(const std::vector<std::string>& args, char** env) {
    std::vector<char*> argv;
    // posix_spawnp takes non-const pointers but does not change the strings; they stay owned by
    // `args`.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env ? env : environ) != 0) return -1;
    return pid;
}

std::optional<int> WaitExit(pid_t pid, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // A program ended by a signal gives -1, so it differs from every normal exit status.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (Clock::now() > end) {
            // Kills and then reaps the child, so a timeout leaves no zombie; the empty result
            // tells it from any exit.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::optional<std::string> Output(const std::vector<std::string>& args, const fs::path& scratch) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file, so the child cannot block on a full pipe while nobody reads.
    posix_spawn_file_actions_addopen(&actions, 1, scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // An empty optional is unequal to 0, so a timeout fails here just like a bad exit status.
    if (!started || WaitExit(pid, 10s) != 0) return std::nullopt;
    return ReadAll(scratch);
}

bool Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = Spawn(argv);
    return pid > 0 && WaitExit(pid, 20s) == 0;
}

bool WaitForFile(const fs::path& path, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    while (!fs::exists(path)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool DropTarget::Start(const fs::path& dir, const std::vector<std::string>& flags, int x, int y) {
    // Ends an earlier target and removes its files; a ready file left over would end the wait
    // below at once.
    Stop();
    dir_ = dir;
    std::vector<std::string> args = {XDND_TARGET_PATH, "--ready", (dir / "target.ready").string(), "--log",
                                     (dir / "target.log").string(), "--data", (dir / "target.data").string(),
                                     "--geometry", std::to_string(x) + "," + std::to_string(y) + ",400,400"};
    args.insert(args.end(), flags.begin(), flags.end());
    pid_ = Spawn(args);
    // A window manager busy starting up can take its time to map a window.
    if (pid_ <= 0 || !WaitForFile(dir / "target.ready", 30s)) return false;
    const auto ready = Lines(dir / "target.ready");
    if (ready.empty()) return false;
    window_ = ready[0];
    // Under a window manager the placement is its choice: put the target where the test expects.
    return Xdotool({"windowmove", "--sync", window_, std::to_string(x), std::to_string(y)});
}

void DropTarget::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        WaitExit(pid_, 5s);
    }
    // Resetting these makes a second Stop harmless, as no process is signalled twice.
    pid_ = -1;
    window_.clear();
    if (!dir_.empty()) {
        // Passing an error code keeps fs::remove from throwing.
        std::error_code ec;
        for (const char* f : {"target.ready", "target.log", "target.data"}) fs::remove(dir_ / f, ec);
    }
}

}  // namespace x11_rig
