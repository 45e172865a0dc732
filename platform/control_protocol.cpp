// Reading and writing the control socket's lines. Nothing here trusts the other side: every
// request is checked word by word, and numbers are read without the locale.
#include "platform/control_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace control {
namespace {

// Turns requests and replies into the text sent over the control socket and back, keeping no state
// between calls. FormatRequest writes what ParseRequest reads, both using the version word below,
// and the seconds pass through ParseSeconds. OkReply and ErrorReply build what ParseReply takes
// apart. Malformed input comes back as an empty optional, and ParseRequest also fills in the
// message for the client.
constexpr std::string_view kVersion = "wavepluck/1";

bool IsDecimal(std::string_view text) {
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // A lone "." has no digit and is refused, while "5." and ".5" pass.
    return digits;
}

}  // namespace

std::optional<double> ParseSeconds(std::string_view text) {
    // Plain digits only: no sign, exponent, "inf" or "nan", which from_chars would take.
    if (text.empty() || text.size() > 32 || !IsDecimal(text)) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value) || value <= 0.0) return std::nullopt;
    // Zero was refused above, not raised to the minimum; "7200" becomes 3600.
    return std::clamp(value, kLeastSeconds, kMostSeconds);
}

std::string FormatRequest(const Request& request) {
    std::string line(kVersion);
    if (request.kind == Request::Kind::Raise) return line + " raise\n";
    line += " grab";
    if (request.seconds) {
        char number[64];
        // Fixed notation is needed because IsDecimal refuses an exponent: the smallest value goes
        // out as "0.000001", not "1e-06".
        const auto [end, ec] = std::to_chars(number, number + sizeof number, *request.seconds, std::chars_format::fixed);
        if (ec == std::errc()) line += " " + std::string(number, end);
    }
    return line + "\n";
}

std::optional<Request> ParseRequest(std::string_view line, std::string& error) {
    const std::size_t space = line.find(' ');
    // Without a space the whole line is compared, so a bare version word passes here and ends as
    // an unknown request.
    if (line.substr(0, space) != kVersion) {
        error = line.rfind("wavepluck/", 0) == 0 ? "unsupported request version (this instance speaks wavepluck/1)"
                                                 : "not a request";
        return std::nullopt;
    }
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const std::size_t next = rest.find(' ');
    const std::string_view verb = rest.substr(0, next);
    // Everything after the second space stays in one piece, so "grab 2 3" yields "2 3", which
    // ParseSeconds refuses for its space.
    const std::string_view argument = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);

    Request request;
    if (verb == "raise" && next == std::string_view::npos) {
        request.kind = Request::Kind::Raise;
        return request;
    }
    if (verb == "grab") {
        request.kind = Request::Kind::Grab;
        // Only a missing space means no seconds were given; "grab " with nothing after it is an
        // error.
        if (next == std::string_view::npos) return request;
        request.seconds = ParseSeconds(argument);
        if (request.seconds) return request;
        error = "bad number of seconds";
        return std::nullopt;
    }
    error = "unknown request";
    return std::nullopt;
}

std::string OkReply(const std::string& detail, const std::string& note) {
    std::string reply;
    if (!note.empty()) {
        std::string line = note;
        // ParseReply ends the note at the first line break, so one inside it would cut the note
        // short and spoil the "ok" check.
        std::replace(line.begin(), line.end(), '\n', ' ');
        reply = "note " + line + "\n";
    }
    return reply + (detail.empty() ? "ok\n" : "ok " + detail + "\n");
}

std::string ErrorReply(const std::string& message) { return "error " + message + "\n"; }

std::optional<Reply> ParseReply(std::string_view text) {
    const std::string_view writing = kStillWritingLine;
    while (text.rfind(writing, 0) == 0) text.remove_prefix(writing.size());
    // Just one line break goes, so a path that itself ends in one keeps it.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    Reply reply;
    if (text.rfind("note ", 0) == 0) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        // For "note short\nok /a", end is 10 and the five characters from index 5 give "short".
        reply.note = std::string(text.substr(5, end - 5));
        text.remove_prefix(end + 1);
        if (text.rfind("ok", 0) != 0) return std::nullopt;  // only a written file is noted
    }
    std::string_view rest;
    if (text == "ok" || text.rfind("ok ", 0) == 0) {
        reply.ok = true;
        // A bare "ok" has size 2, and substr(3) would throw; the minimum gives an empty detail
        // instead.
        rest = text.substr(std::min<std::size_t>(3, text.size()));
    } else if (text.rfind("error ", 0) == 0) {
        rest = text.substr(6);
    } else {
        // Also reached when the connection ended after nothing but "writing" lines, since no text
        // is left.
        return std::nullopt;
    }
    reply.detail = std::string(rest);
    return reply;
}

}  // namespace control
