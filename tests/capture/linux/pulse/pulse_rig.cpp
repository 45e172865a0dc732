// Helpers around the private sound server for the capture tests and measurements.
#include "tests/capture/linux/pulse/pulse_rig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <pulse/pulseaudio.h>

// Starts programs, gathers what they print and turns it into values the tests can check. Most
// helpers build an argument vector and hand it to Run, which waits for the exit status; server
// queries go through Pactl, whose text is then parsed, while KillSourceOutput talks to the server
// through libpulse. Children are given this process's environment, and with it the choice of
// server. No helper here calls MissingServer, so a program has to check it before using the
// others.
extern char** environ;

namespace pulse_rig {

namespace {

// The pointers borrow the strings of `argv`, which must stay alive and unchanged until the spawn
// call returns. The closing null ends the list for posix_spawnp.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string MissingServer() {
    // Both set by scripts/pulse-server, and agreeing: a PULSE_SERVER set for other reasons (some
    // desktops set it globally) must not send test tones and default changes to a real server.
    const char* server = std::getenv("PULSE_SERVER");
    const char* dir = std::getenv("WAVEPLUCK_PULSE_DIR");
    // The match is exact: with the directory /tmp/p only "unix:/tmp/p/native" passes.
    if (!server || !*server || !dir || std::string(server) != "unix:" + std::string(dir) + "/native")
        return "PULSE_SERVER does not name the private test server: run this program through "
               "`scripts/pulse-server run` (ctest does), never against a real sound server";
    return "";
}

int Wait(pid_t pid) {
    // Lets Run pass on a failed Spawn unchecked; waitpid(-1) would reap whichever child ended
    // first.
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A waitid that fails, as for a program already reaped, counts as exited, so a loop polling this
// still ends.
bool HasExited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT looks without reaping; si_pid stays 0 while the program runs.
    int rc;
    while ((rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
    }
    return rc != 0 || info.si_pid != 0;
}

pid_t Spawn(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    std::vector<char*> args = Argv(argv);
    // `argv` must hold at least the program's name, which is looked up in PATH. The call returns
    // its error number instead of setting errno.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// Spawns argv with one end of a fresh pipe as its descriptor `childFd`; `parentEnd` gets the other.
pid_t SpawnPiped(const std::vector<std::string>& argv, int childFd, int& parentEnd) {
    // Set before the first step that can fail, so the caller holds no stale descriptor on failure.
    parentEnd = -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // fds[0] is the reading end and fds[1] the writing end: a child fed through standard input
    // reads, otherwise it writes.
    const int child = childFd == STDIN_FILENO ? fds[0] : fds[1];
    const int parent = childFd == STDIN_FILENO ? fds[1] : fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order, so the duplicate exists before both originals
    // close. A child that kept the writing end of its own input pipe would never see that input
    // end.
    posix_spawn_file_actions_adddup2(&actions, child, childFd);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = -1;
    std::vector<char*> args = Argv(argv);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy must go: while it is open, a read of the child's output never reaches end
    // of file and Run would hang.
    close(child);
    if (rc != 0) {
        close(parent);
        return -1;
    }
    parentEnd = parent;
    return pid;
}

// The caller owns `input` and closes it to let the program see the end of its input, before
// calling Wait.
pid_t SpawnWithInput(const std::vector<std::string>& argv, int& input) {
    return SpawnPiped(argv, STDIN_FILENO, input);
}

int Run(const std::vector<std::string>& argv, std::string* out) {
    if (!out) return Wait(Spawn(argv));
    out->clear();
    int output = -1;
    const pid_t pid = SpawnPiped(argv, STDOUT_FILENO, output);
    if (pid < 0) return -1;
    char buf[4096];
    ssize_t n;
    // Reads to end of file before waiting: a program that prints more than the pipe holds blocks
    // until someone reads, so waiting first could deadlock.
    while ((n = read(output, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out->append(buf, static_cast<size_t>(n));
    close(output);
    return Wait(pid);
}

bool ServerControl(const std::string& command) {
    const char* ctl = std::getenv("WAVEPLUCK_PULSE_CTL");
    const char* dir = std::getenv("WAVEPLUCK_PULSE_DIR");
    // Checked before the argument vector is built, since a std::string cannot be made from a null
    // pointer.
    if (!ctl || !dir) return false;
    return Run({ctl, command, dir}) == 0;
}

bool WriteTone(const std::filesystem::path& file, int rate, const std::vector<double>& gains, double seconds,
               double hz) {
    std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate), "-b", "32", "-e", "floating-point",
                                     file.string(), "synth", std::to_string(seconds), "sine", std::to_string(hz),
                                     "remix"};
    // Each output channel takes input channel 1 at its own volume: gains {0.5, 0.25} become
    // "1v0.500000 1v0.250000", a stereo file with peaks near -6.02 and -12.04 dB.
    for (double g : gains) argv.push_back("1v" + std::to_string(g));
    return Run(argv) == 0;
}

bool WriteChannelTones(const std::filesystem::path& file, int rate, const std::vector<double>& hz, double gain,
                       double seconds) {
    std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate), "-b", "32", "-e", "floating-point",
                                     file.string(), "synth", std::to_string(seconds)};
    for (double f : hz) argv.insert(argv.end(), {"sine", std::to_string(f)});
    argv.push_back("remix");
    // sox counts channels from 1. For two tones at gain 0.5 this gives "1v0.500000 2v0.500000", so
    // each sine keeps a channel to itself.
    for (std::size_t c = 0; c < hz.size(); ++c) argv.push_back(std::to_string(c + 1) + "v" + std::to_string(gain));
    return Run(argv) == 0;
}

std::vector<std::string> AppPlayer(const std::string& binary, const std::string& name, const std::string& sink,
                                   const std::filesystem::path& file) {
    return {"paplay", "--property=application.process.binary=" + binary, "--property=application.name=" + name,
            "-d", sink, file.string()};
}

bool OnPipeWire() {
    std::string info;
    // A failed pactl also gives false, the same answer as for PulseAudio.
    return Pactl({"info"}, &info) && info.find("on PipeWire") != std::string::npos;
}

double MonoFoldDb() {
    // 20*log10(0.5) is -6.0206 and 20*log10(sqrt(0.5)) is -3.0103.
    constexpr double kHalf = -6.0206;
    constexpr double kSquareRootOfHalf = -3.0103;
    std::string info;
    if (!Pactl({"info"}, &info)) return kHalf;
    const std::size_t at = info.find("on PipeWire ");
    if (at == std::string::npos) return kHalf;
    // atoi stops at the first dot, leaving the major version: "0.3.65" gives 0 and -3.01 dB,
    // "1.4.2" gives 1 and -6.02 dB.
    return std::atoi(info.c_str() + at + std::strlen("on PipeWire ")) >= 1 ? kHalf : kSquareRootOfHalf;
}

int SinkInputs() {
    std::string list;
    if (!Pactl({"list", "short", "sink-inputs"}, &list)) return -1;
    // The short list has one line per stream, so no streams gives 0, distinct from the -1 of a
    // failure.
    return static_cast<int>(std::count(list.begin(), list.end(), '\n'));
}

std::vector<int> SourceOutputs() {
    std::string list;
    std::vector<int> indices;
    if (!Pactl({"list", "short", "source-outputs"}, &list)) return indices;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) indices.push_back(std::atoi(line.c_str()));
    return indices;
}

bool KillSourceOutput(int index) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Wavepluck test rig");
    bool ok = false;
    // The null server name leaves the choice to the client library, which honours PULSE_SERVER.
    // NOAUTOSPAWN keeps it from starting a server of its own when none answers.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Plain main loop, run here until the answer: the server is local and answers at once.
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            pa_mainloop_iterate(loop, 1, nullptr);
        struct Reply {
            bool done = false;
            bool ok = false;
        } reply;
        // The callback runs inside pa_mainloop_iterate on this thread, so `reply` needs no lock.
        // If the connection never became ready, or breaks before the answer, `ok` stays false.
        pa_operation* op = state == PA_CONTEXT_READY
            ? pa_context_kill_source_output(context, static_cast<uint32_t>(index),
                                            [](pa_context*, int success, void* user) {
                                                auto* r = static_cast<Reply*>(user);
                                                r->ok = success != 0;
                                                r->done = true;
                                            },
                                            &reply)
            : nullptr;
        while (op && !reply.done && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_mainloop_iterate(loop, 1, nullptr);
        if (op) pa_operation_unref(op);
        ok = reply.ok;
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return ok;
}

// Takes the highest index as the newest, which relies on the server numbering streams upwards: 12,
// 40, 37 gives 40.
int NewestSinkInput() {
    std::string list;
    if (!Pactl({"list", "short", "sink-inputs"}, &list)) return -1;
    std::istringstream lines(list);
    std::string line;
    int newest = -1;
    while (std::getline(lines, line)) newest = std::max(newest, std::atoi(line.c_str()));
    return newest;
}

bool Pactl(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Passing a buffer even when the caller wants no output keeps pactl's printing out of the
    // test's own.
    std::string ignored;
    return Run(argv, out ? out : &ignored) == 0;
}

int LoadNullSink(const std::string& name, int rate, int channels, const std::string& description) {
    std::string out;
    // No shell is involved: the quotes reach the server's argument parsing and hold a description
    // with spaces together, so the description itself must contain none. On success pactl prints
    // the new module's index.
    const bool ok = Pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                   "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                                   "sink_properties=\"device.description='" + description + "'\""},
                          &out);
    return ok && !out.empty() ? std::atoi(out.c_str()) : -1;
}

int SinkRate(const std::string& name) {
    // "index<TAB>name<TAB>driver<TAB>s16le 2ch 44100Hz<TAB>state"
    std::string list;
    if (!Pactl({"list", "short", "sinks"}, &list)) return 0;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, sinkName, driver, format, channels, rate;
        // Extraction splits at spaces as well as tabs, so "s16le 2ch 44100Hz" fills three fields
        // and the rate is the sixth; atoi then drops the "Hz".
        fields >> index >> sinkName >> driver >> format >> channels >> rate;
        if (sinkName == name) return std::atoi(rate.c_str());
    }
    return 0;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asks once more at the deadline, so a condition met during the last sleep still counts.
        // `done` runs at least once, even with a zero limit, and its own running time counts
        // towards the limit.
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool StartSettled(LoopbackCapture& capture, const std::string& deviceId, AudioCallback callback) {
    if (capture.Start(deviceId, std::move(callback))) return true;
    // A false Start can mean failed or still under way. The wait's result is ignored because
    // IsRunning settles failure, timeout and success alike.
    WaitUntil([&] { return !capture.IsStarting(); }, std::chrono::seconds(10));
    return capture.IsRunning();
}

}  // namespace pulse_rig
