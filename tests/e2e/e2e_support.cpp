// Driving the real program for the end-to-end tests (see e2e_support.h).
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <stb/stb_image.h>

// Starts child programs in process groups of their own, finds and pokes their X windows, and
// decodes the PNGs they write. Spawn is the shared way in: RunTool uses it to run a helper to its
// end and collect stdout, while Process keeps a longer-lived child and remembers whether it was
// reaped. WaitForWindow, Xdo and PointerTo are built on RunTool, and PlayTone returns a Process. A
// test normally creates a Home first, passes its Env() to the program, then waits for the window
// before sending input.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The current environment with `changes` applied, as "NAME=value" strings.
std::vector<std::string> BuildEnv(const EnvChanges& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Only the first '=' splits, so "A=b=c" becomes A with the value "b=c".
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The result borrows the buffers of `strings`, which must outlive it and stay unchanged. The
// closing null is the end mark that posix_spawnp needs in both argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts argv[0] (searched in PATH) with stdin from /dev/null, stdout on `outFd` (or /dev/null)
// and stderr on `errFd` (or /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const EnvChanges& env, int outFd, int errFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = BuildEnv(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves close-on-exec off on the copy, so the child keeps descriptor 1 or 2 while the
    // O_CLOEXEC original closes by itself.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so a test can end it and whatever it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const EnvChanges& env, std::chrono::milliseconds timeout,
                   const std::filesystem::path& stderrFile) {
    ToolResult result;
    int fds[2];
    // Close-on-exec matters when tests call RunTool from several threads: another child inheriting
    // this write end would hold the pipe open and delay the end of file here.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const int err = stderrFile.empty() ? -1 : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = Spawn(argv, env, fds[1], err);
    // The parent's own write end has to go, or read() below would never report end of file.
    close(fds[1]);
    if (err >= 0) close(err);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        // Recomputed on each pass, so the timeout bounds the whole reading phase rather than each
        // wait for data.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Zero (time over) and -1 (a signal interrupted it) both go back to the deadline check,
        // which decides whether to stop.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // A negative pid addresses the whole group, whose id equals the child's pid because Spawn set
    // the group to 0. Killing comes before waitpid, which would otherwise block on a child that is
    // still running.
    if (timedOut) kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // After a timeout or a death by signal exitCode keeps its -1, but the output read so far is
    // still returned.
    if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

Process::Process(const std::vector<std::string>& argv, const EnvChanges& env, const std::filesystem::path& stderrFile) {
    const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = Spawn(argv, env, -1, err);
    if (err >= 0) close(err);
}

// Asked to end first: an X server killed outright leaves its lock file and socket in /tmp, which
// pile up and take display numbers from later runs.
Process::~Process() {
    // With pid_ at -1, kill(-pid_) would signal process 1, and a reaped pid may already belong to
    // another process.
    if (pid_ <= 0 || reaped_) return;
    kill(-pid_, SIGTERM);
    // Wait also returns nothing for a child that SIGTERM ended, so reaped_ tells that case from
    // one still running.
    if (Wait(1s) || reaped_) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
}

bool Process::Running() {
    if (pid_ <= 0 || reaped_) return false;
    // The status can be collected only once, so it is kept in status_ for Wait. A child stopped by
    // SIGSTOP still counts as running, since WUNTRACED is not passed.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

// Running() is asked before the clock, so even a zero or negative timeout reports a child that has
// already ended.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (!reaped_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

Rgb Image::At(int x, int y) const {
    // Rows are packed without padding, three bytes a pixel: in an image 100 wide, (5, 2) starts at
    // (2 * 100 + 5) * 3 = 615. The point must lie inside the image.
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<Image> LoadPng(const std::filesystem::path& path) {
    int w = 0, h = 0, channels = 0;
    // The final 3 makes stb deliver RGB whatever the file holds; `channels` only receives the
    // file's own count.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (data == nullptr) return std::nullopt;
    Image image{w, h, std::vector<uint8_t>(data, data + static_cast<size_t>(w) * h * 3)};
    stbi_image_free(data);
    return image;
}

Rgb MostCommon(const Image& image, const Box& box) {
    std::map<int, int> counts;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const Rgb c = image.At(x, y);
            // Packs the colour into one integer key: (255, 128, 0) becomes 0xFF8000, unpacked
            // again at the return.
            ++counts[(c.r << 16) | (c.g << 8) | c.b];
        }
    int best = 0, bestCount = -1;
    // Keys come in ascending order and only a higher count replaces the best, so a tie goes to the
    // smallest key. An empty box gives black.
    for (const auto& [key, count] : counts)
        if (count > bestCount) best = key, bestCount = count;
    return {best >> 16, (best >> 8) & 255, best & 255};
}

int Count(const Image& image, const Box& box, const std::function<bool(Rgb)>& test) {
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) n += test(image.At(x, y)) ? 1 : 0;
    return n;
}

bool Near(Rgb a, Rgb b, int tolerance) {
    // Each channel is compared alone and the limit is included: at tolerance 3, 10 and 13 match,
    // 10 and 14 do not.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

Home::Home() {
    // The config folder is left uncreated, so a test can tell from SettingsDir() whether a program
    // has written there.
    std::filesystem::create_directories(Root() / "home");
    // The runtime folder holds the one instance's socket: each test's program is an instance of
    // its own, never the developer's running one.
    std::filesystem::create_directories(Root() / "runtime");
    // Sets exactly 0700 whatever the umask, as a runtime folder must be private to its user.
    std::filesystem::permissions(Root() / "runtime", std::filesystem::perms::owner_all);
}

EnvChanges Home::Env() const {
    // Nothing here creates "no-bus", so connecting to the session bus fails instead of reaching
    // the desktop's own. The empty entries remove screenshot variables inherited from the calling
    // shell; a test wanting them adds them through Merge.
    return {{"HOME", (Root() / "home").string()},
            {"XDG_CONFIG_HOME", (Root() / "config").string()},
            {"XDG_RUNTIME_DIR", (Root() / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (Root() / "no-bus").string()},
            {"WAVEPLUCK_SCREENSHOT", std::nullopt},
            {"WAVEPLUCK_SCREENSHOT_DELAY", std::nullopt}};
}

std::vector<std::string> ProgramArgv() { return {WAVEPLUCK_EXE}; }

EnvChanges Merge(EnvChanges base, const EnvChanges& extra) {
    // `extra` wins, and an entry without a value replaces one that has it, so a test can unset
    // what Home::Env() set.
    for (const auto& [name, value] : extra) base[name] = value;
    return base;
}

std::optional<std::string> WaitForWindow(Process& process, std::chrono::milliseconds timeout,
                                         const std::vector<std::string>& runAs) {
    std::vector<std::string> search = runAs;
    search.insert(search.end(), {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(process.Pid()),
                                 "--name", "^Wavepluck$"});
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && process.Running()) {
        const ToolResult r = RunTool(search);
        std::istringstream ids(r.out);
        // mutter 48 frames an X11 window from a client of its own, and the frame carries the
        // window's name and pid too: the program's window is the match with no window inside it.
        for (std::string id; r.exitCode == 0 && (ids >> id);) {
            std::vector<std::string> tree = runAs;
            tree.insert(tree.end(), {"xwininfo", "-children", "-id", id});
            std::smatch m;
            const std::string out = RunTool(tree).out;
            // Matches both "1 child" and "0 children" in xwininfo's output; only a count of 0
            // marks the program's window.
            if (std::regex_search(out, m, std::regex(R"((\d+) child)")) && m[1] == "0") return id;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv).exitCode == 0;
}

bool PointerTo(const std::string& window, int x, int y) {
    return Xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so the condition runs at least once, and once more after the
        // last sleep.
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace e2e

namespace e2e {

std::unique_ptr<Process> PlayTone(const Home& home) {
    const std::filesystem::path raw = home.Root() / "tone.raw";
    std::ofstream out(raw, std::ios::binary);
    constexpr int kRate = 44100;
    // Thirty seconds of sound: 1,323,000 frames of 8 bytes, about 10.6 MB. The factor 0.5 puts the
    // peak at -6.02 dB, the level the tests look for.
    for (int i = 0; i < kRate * 30; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
        // The same sample again for the right channel, as the stereo frames are interleaved.
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // Flushes the buffered tail to disk before pacat opens the file.
    out.close();
    return std::make_unique<Process>(std::vector<std::string>{"pacat", "-p", "--format=float32le", "--rate=44100",
                                                              "--channels=2", "--latency-msec=20", raw.string()},
                                     EnvChanges{}, home.Root() / "pacat.txt");
}

}  // namespace e2e
