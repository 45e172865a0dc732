// Asking the running instance from a second process (see instance.h).
#include "shell/linux/instance.h"

#include <string>
#include <thread>

#include "platform/control_protocol.h"
#include "platform/linux/control_socket.h"

namespace shell_linux {
namespace {

using Clock = std::chrono::steady_clock;
using platform_linux::ControlAnswer;

// A 10 s grab at 192 kHz writes ~12 MB; far less than this even on a slow disk.
constexpr auto kGrabPatience = std::chrono::seconds(20);
// Bounds a single ask. RaiseRunningInstance checks its own deadline only between asks, so its
// total wait can run past `patience`.
constexpr auto kRaisePatience = std::chrono::seconds(5);

// The flush makes a failed write show in the stream's error flag at once, which RunGrabCommand
// reads for its exit code.
void Say(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

}  // namespace

int RunGrabCommand(std::optional<double> seconds, std::FILE* out, std::FILE* err) {
    control::Request request;
    request.kind = control::Request::Kind::Grab;
    request.seconds = seconds;
    const ControlAnswer answer = platform_linux::AskInstance(request, kGrabPatience);
    if (answer.result == ControlAnswer::Result::NotRunning) {
        Say(err, "Wavepluck is not running");
        return 1;
    }
    if (answer.result == ControlAnswer::Result::Failed) {
        Say(err, "wavepluck: " + answer.text);
        return 1;
    }
    const std::optional<control::Reply> reply = control::ParseReply(answer.text);
    if (!reply) {
        Say(err, "wavepluck: the running instance gave an answer this version does not understand");
        return 1;
    }
    // A refusal goes to `err`, so `out` carries nothing but the detail of a successful grab.
    if (!reply->ok) {
        Say(err, reply->detail);
        return 1;
    }
    Say(out, reply->detail);
    // The grab succeeded, but if its line could not be written (`out` redirected to a full disk,
    // say) the caller never got it, so that counts as failure.
    return std::ferror(out) ? 1 : 0;
}

int RaiseRunningInstance(std::FILE* err, std::chrono::milliseconds patience) {
    control::Request request;
    request.kind = control::Request::Kind::Raise;
    // Fixed before the first ask; even a `patience` of zero asks once.
    const Clock::time_point giveUp = Clock::now() + patience;
    for (;;) {
        const ControlAnswer answer = platform_linux::AskInstance(request, kRaisePatience);
        if (answer.result == ControlAnswer::Result::Answered) {
            const std::optional<control::Reply> reply = control::ParseReply(answer.text);
            // Any answer ends the loop: a refusal or an unreadable reply is reported, not retried.
            if (reply && reply->ok) return 0;
            Say(err, "wavepluck: the running Wavepluck did not show its window (" +
                         (reply ? reply->detail : std::string("no answer")) + ")");
            return 1;
        }
        // The other instance may have its claim but not its socket yet: it is still starting.
        if (answer.result == ControlAnswer::Result::Failed || Clock::now() >= giveUp) {
            Say(err, "wavepluck: another Wavepluck is running but does not answer (" + answer.text + ")");
            return 1;
        }
        // Reached only without an answer or a failure, before the deadline. If asks return at
        // once, the default 5 s allows about 100 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace shell_linux
