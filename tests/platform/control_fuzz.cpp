// libFuzzer target for the control socket's words: any bytes, read as a request line or as a
// reply, must parse without crashing, and a request that parses must read back the same after
// it is written out again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/control_protocol.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view line = text.substr(0, text.find('\n'));

    std::string error;
    const std::optional<control::Request> request = control::ParseRequest(line, error);
    Require(request.has_value() == error.empty());
    if (request) {
        Require(!request->seconds || (std::isfinite(*request->seconds) && *request->seconds > 0.0));
        std::string written = control::FormatRequest(*request);
        Require(!written.empty() && written.back() == '\n');
        written.pop_back();
        std::string again;
        const std::optional<control::Request> back = control::ParseRequest(written, again);
        Require(back && back->kind == request->kind && back->seconds.has_value() == request->seconds.has_value());
    }
    if (const std::optional<control::Reply> reply = control::ParseReply(text)) {
        const std::string rewritten =
            reply->ok ? control::OkReply(reply->detail, reply->note) : control::ErrorReply(reply->detail);
        const std::optional<control::Reply> again = control::ParseReply(rewritten);
        Require(again && again->detail == reply->detail && again->note == reply->note);
    }
    return 0;
}
