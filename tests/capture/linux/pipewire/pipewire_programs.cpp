// The tests' own PipeWire programs, started with an argument vector; their paths come from the
// build (WAVEPLUCK_JACK_TONE_CLIENT, WAVEPLUCK_PW_TONE_STREAM, WAVEPLUCK_PW_CROWD).
#include "tests/capture/linux/pipewire/pipewire_programs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <thread>
#include <unistd.h>

// Starts helper programs with pipes on their standard input and output, talks to them line by
// line, and builds their argument vectors. Start hands the parent's pipe ends to the object;
// WaitFor and Command both take output through ReadLine, which keeps unread bytes in a shared
// buffer, and Finish closes everything and reaps the process. JackPlayback sends its query over
// such a running program, while DeviceLinkedPorts runs pw-link to completion and parses its text.
extern char** environ;

namespace pipewire_programs {

namespace {

using Clock = std::chrono::steady_clock;

// Default stream formatting gives at most six significant digits and no padding: 440.0 becomes
// "440", 0.25 stays "0.25".
std::string Number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

bool LineProgram::Start(const std::vector<std::string>& argv) {
    // Ends a program from an earlier Start, so its pid and descriptors are not overwritten and
    // lost.
    Finish();
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child keeps only the duplicates. If it still held in[1], the write end of its own input,
    // it would never see end of input when Finish closes the parent's end.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With out[1] left open here, reads would never report end of file after the program exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        return false;
    }
    input_ = in[1];
    output_ = out[0];
    pending_.clear();
    return true;
}

bool LineProgram::ReadLine(std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Buffered lines are served before the deadline is looked at, so they are returned even
        // when no time is left. With "a\nok\npar" pending, two calls give "a" and "ok", and "par"
        // waits for its newline.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (output_ < 0 || left <= 0) return false;
        pollfd fd{output_, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = read(output_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file; an unterminated last piece stays in pending_ and is not reported as
        // a line.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// One deadline covers all lines read. Lines that differ from `wanted` are consumed and dropped, so
// a later Command does not see them.
bool LineProgram::WaitFor(const std::string& wanted, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (ReadLine(line, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))
        if (line == wanted) return true;
    return false;
}

bool LineProgram::Command(const std::string& command, std::vector<std::string>* lines) {
    if (input_ < 0) return false;
    const std::string text = command + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    std::string line;
    // The ten seconds apply to each line, not to the whole answer. Lines already appended stay in
    // `lines` on failure.
    while (ReadLine(line, std::chrono::seconds(10))) {
        if (line == "ok") return true;
        if (line.rfind("error", 0) == 0) return false;
        if (lines) lines->push_back(line);
    }
    return false;
}

int LineProgram::Finish() {
    if (pid_ < 0) return -1;
    if (input_ >= 0) close(input_);
    input_ = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!pulse_rig::HasExited(pid_) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!pulse_rig::HasExited(pid_)) kill(pid_, SIGKILL);
    const int status = pulse_rig::Wait(pid_);
    pid_ = -1;
    // Closed only after the process has ended, so a program still printing on its way out does not
    // write to a pipe without a reader.
    if (output_ >= 0) close(output_);
    output_ = -1;
    return status;
}

std::vector<std::string> JackToneClient(const std::string& client, const std::vector<std::string>& ports) {
    std::vector<std::string> argv = {"pw-jack", WAVEPLUCK_JACK_TONE_CLIENT, client};
    argv.insert(argv.end(), ports.begin(), ports.end());
    return argv;
}

std::string JackPlayback(LineProgram& jack, const pulse_rig::RigSink& sink, const std::string& channel) {
    std::vector<std::string> ports;
    if (!jack.Command("devices", &ports)) return "";
    const std::string suffix = ":playback_" + channel;
    const std::string description = sink.description;
    for (const std::string& port : ports) {
        // Requiring more than the suffix also rules out an empty device name, which would match
        // the beginning of any description.
        if (port.size() <= suffix.size() || port.compare(port.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // The daemon may shorten a description: the device's JACK name is its beginning.
        const std::string device = port.substr(0, port.size() - suffix.size());
        if (description.rfind(device, 0) == 0) return port;
    }
    return "";
}

std::vector<std::string> ToneStream(const std::string& sink, double hz, double peak, double seconds) {
    return {WAVEPLUCK_PW_TONE_STREAM, sink, Number(hz), Number(peak), Number(seconds)};
}

std::vector<std::string> Crowd(int count, const std::string& sink, int linked) {
    return {WAVEPLUCK_PW_CROWD, std::to_string(count), sink, std::to_string(linked)};
}

DeviceLinked DeviceLinkedPorts(const std::string& nodePrefix) {
    std::string list;
    if (pulse_rig::Run({"pw-link", "--links", "--output"}, &list) != 0) return {};
    // Each output port is a line of its own, each of its links an indented "|->" line below it.
    DeviceLinked result{0, 0};
    bool counted = false, toDevice = false, toCapture = false;
    // Settles the port whose link lines have just ended. It runs at each new port line and once
    // after the loop for the last port; before the first port `counted` is false, so nothing is
    // added.
    const auto close = [&] {
        if (counted && toDevice) {
            ++result.ports;
            if (!toCapture) ++result.unrecorded;
        }
    };
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            close();
            counted = line.rfind(nodePrefix, 0) == 0;
            toDevice = toCapture = false;
        } else if (const auto arrow = line.find("|-> "); arrow != std::string::npos) {
            const std::string to = line.substr(arrow + 4);
            toCapture = toCapture || to.rfind("wavepluck-application:", 0) == 0;
            toDevice = toDevice || to.find(":playback_") != std::string::npos;
        }
    }
    close();
    return result;
}

}  // namespace pipewire_programs
