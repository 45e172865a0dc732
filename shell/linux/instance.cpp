// Asking the running instance from a second process (see instance.h).
#include "shell/linux/instance.h"

#include <algorithm>
#include <string>
#include <thread>

#include "platform/control_protocol.h"
#include "platform/linux/control_socket.h"

namespace shell_linux {
namespace {

using Clock = std::chrono::steady_clock;
using platform_linux::ControlAnswer;

constexpr const char* kNotAnswering = "Wavepluck is not answering";
constexpr const char* kBusy = "Wavepluck is busy, try again";
// An instance that holds its claim but has no socket yet is still starting: asked again this often.
constexpr auto kStartingRetry = std::chrono::milliseconds(50);

// The flush makes a failed write show in the stream's error flag at once, which RunGrabCommand
// reads for its exit code.
void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

// Says why on `err`; the exit code of a command that did not get what it asked for.
int Refuse(std::FILE* err, const std::string& line) {
    Say(err, line);
    return 1;
}

bool IsBusy(const control::Reply& reply) { return !reply.ok && reply.detail == control::kBusyMessage; }

std::chrono::milliseconds Left(Clock::time_point giveUp) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()));
}

}  // namespace

int RunGrabCommand(std::optional<double> seconds, std::FILE* out, std::FILE* err, std::chrono::milliseconds patience) {
    control::Request request;
    request.kind = control::Request::Kind::Grab;
    request.seconds = seconds;
    const ControlAnswer answer = platform_linux::AskInstance(request, patience);
    switch (answer.result) {
    case ControlAnswer::Result::Answered:
        break;
    case ControlAnswer::Result::NotRunning:
        return Refuse(err, "Wavepluck is not running");
    case ControlAnswer::Result::NotAnswering:
        return Refuse(err, kNotAnswering);
    case ControlAnswer::Result::Unreachable:
        return Refuse(err, "wavepluck: cannot reach a running Wavepluck (" + answer.text + ")");
    case ControlAnswer::Result::Failed:
        return Refuse(err, "wavepluck: " + answer.text);
    }
    const std::optional<control::Reply> reply = control::ParseReply(answer.text);
    if (!reply) return Refuse(err, "wavepluck: the running instance gave an answer this version does not understand");
    if (!reply->ok) return Refuse(err, IsBusy(*reply) ? std::string(kBusy) : reply->detail);
    Say(out, reply->detail);
    // The path alone on the output, as scripts read it; what the file is not, beside it.
    if (!reply->note.empty()) Say(err, "wavepluck: " + reply->note);
    return std::ferror(out) ? 1 : 0;
}

int RaiseRunningInstance(std::FILE* err, std::chrono::milliseconds patience) {
    control::Request request;
    request.kind = control::Request::Kind::Raise;
    const Clock::time_point giveUp = Clock::now() + patience;
    for (;;) {
        const ControlAnswer answer = platform_linux::AskInstance(request, Left(giveUp));
        switch (answer.result) {
        case ControlAnswer::Result::Answered: {
            const std::optional<control::Reply> reply = control::ParseReply(answer.text);
            if (reply && reply->ok) return 0;
            if (reply && IsBusy(*reply)) return Refuse(err, kBusy);
            return Refuse(err, "wavepluck: the running Wavepluck did not show its window (" +
                                   (reply ? reply->detail : std::string("no answer")) + ")");
        }
        case ControlAnswer::Result::NotAnswering:
            return Refuse(err, kNotAnswering);
        case ControlAnswer::Result::Unreachable:
            return Refuse(err, "Wavepluck is already running; its window cannot be shown from here (" + answer.text + ")");
        case ControlAnswer::Result::Failed:
            return Refuse(err, "wavepluck: another Wavepluck is running but does not answer (" + answer.text + ")");
        case ControlAnswer::Result::NotRunning:
            // The other instance may have its claim but not its socket yet: it is still starting.
            if (Left(giveUp).count() == 0) return Refuse(err, kNotAnswering);
            std::this_thread::sleep_for(std::min<Clock::duration>(kStartingRetry, giveUp - Clock::now()));
            break;
        }
    }
}

}  // namespace shell_linux
