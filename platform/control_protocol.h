// The words spoken over the control socket between a `wavepluck` command and the running
// instance: one request line, one reply, then the connection ends. Versioned, so a newer command
// meeting an older instance (or the reverse) is told so instead of being misread.
//
//   request:  "wavepluck/1 raise\n" | "wavepluck/1 grab\n" | "wavepluck/1 grab <seconds>\n"
//   reply:    "writing\n"* followed by
//             "ok\n" | "ok <path of the written file>\n" | "error <message>\n"
//             | "note <what the file is not>\nok <path>\n"
//
// The reply runs to the end of the connection, so a path with a line break in it arrives whole. A
// note (a grab shorter than asked, or ending long ago) is one line and comes first, so the path's
// own line breaks never meet it; an older command reads a noted reply as one it does not understand.
// While a long grab's file is being written the instance says "writing" every second or so: a
// command waits as long as such signs of life keep coming, however long the file takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace control {

// Longest request line, its line break included; a client that sends more is refused.
inline constexpr std::size_t kMaxRequestBytes = 256;

struct Request {
    enum class Kind { Raise, Grab };
    Kind kind = Kind::Raise;
    // For a grab: the seconds asked for; none means the instance's own setting.
    std::optional<double> seconds;
};

// Longer asks mean the whole history (10 s at most), shorter ones a single frame. Bounded where
// they are read, so that what a command writes out again is never longer than the instance
// reads: 32 nines read as 1e32, written back with 33 digits.
inline constexpr double kLeastSeconds = 1e-6;
inline constexpr double kMostSeconds = 3600.0;

// Seconds as the command line and the request spell them: a plain decimal number, finite and
// above 0 ("2", "0.5", "10"), read into [`kLeastSeconds`, `kMostSeconds`]; anything else gives
// nothing.
std::optional<double> ParseSeconds(std::string_view text);

std::string FormatRequest(const Request& request);

// `line` without its line break. Nothing, with `error` set to the message the client gets, when
// the line is not a request of this version.
std::optional<Request> ParseRequest(std::string_view line, std::string& error);

// `note` is one line (line breaks in it are spaces); empty for none.
std::string OkReply(const std::string& detail = "", const std::string& note = "");
std::string ErrorReply(const std::string& message);
// The line an instance sends while it writes a grab's file.
inline constexpr const char* kStillWritingLine = "writing\n";

// The error an instance gives while it cannot take a request now (every client slot held, or a
// wait inside a frame, where no grab may run); the command tells the user to try again.
inline constexpr const char* kBusyMessage = "busy, try again";

// A reply as received (up to the end of the connection): whether it is "ok", and the rest
// (the path, or the error's message) without the final line break. The "writing" lines before it
// say nothing about the outcome and are passed over.
struct Reply {
    bool ok = false;
    std::string detail;
    std::string note;  // an ok reply's note line, without "note "; empty for none
};
std::optional<Reply> ParseReply(std::string_view text);

}  // namespace control
