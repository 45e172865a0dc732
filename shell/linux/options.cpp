// The program's command line (see options.h). The version comes from the build (CMake's project
// version), so --version, the package and the release notes cannot disagree.
#include "shell/linux/options.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/control_protocol.h"

#ifndef WAVEPLUCK_VERSION
#error "WAVEPLUCK_VERSION is set by the build from the project's version"
#endif

namespace shell_linux {
namespace {

// Turns the program's arguments into either a request to run or a finished answer with an exit
// code, and writes that answer. AnswerCommandLine drives it: ReadCommandLine gets the words after
// the program name and returns a CommandLine without touching a stream, and its texts are written
// only when `run` is false. Arguments echoed in an error go through Printable first. HeadlessHint
// stands apart from that path: it builds a command to paste into a shell, using Printable and then
// quoting.
constexpr const char* kUsage =
    "Usage: wavepluck [--help | --version | --grab [SECONDS] | --background]\n"
    "\n"
    "Wavepluck keeps recording what the computer plays (the output of a sound device, not a\n"
    "microphone) and holds the newest 2 to 10 seconds. Pause with Space, select a region with the\n"
    "mouse and drag it out of the window: it becomes a 24-bit stereo WAV file where you drop it.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and quit\n"
    "  --version      show the version and quit\n"
    "  --grab [SECONDS]\n"
    "                 ask the running Wavepluck to save the newest SECONDS it heard (default: the\n"
    "                 \"grabSeconds\" setting, 5) as a WAV file in its save folder and put it on\n"
    "                 the clipboard; prints the file's path. Exit status 1 when Wavepluck is not\n"
    "                 running or the file could not be written\n"
    "  --background   start with the window minimised, recording at once, as \"Start when I log\n"
    "                 in\" starts it with the session; a start from the menu then shows it\n"
    "\n"
    "Environment:\n"
    "  WAVEPLUCK_SCREENSHOT        when set, write the window as a PNG to this path and quit\n"
    "  WAVEPLUCK_SCREENSHOT_DELAY  seconds to wait before that screenshot (default 3)\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/Wavepluck/  the settings (settings.json) and the window's position and size;\n"
    "                               usually ~/.config/Wavepluck/\n"
    "  ~/Music/Wavepluck/           the recordings, by default: Wavepluck in the XDG music folder,\n"
    "                               or the save folder chosen in the settings\n";

CommandLine Quit(int exitCode, std::string out, std::string err) {
    CommandLine line;
    // The cleared flag is what makes AnswerCommandLine write the texts and return an exit code
    // instead of nothing.
    line.run = false;
    line.exitCode = exitCode;
    line.out = std::move(out);
    line.err = std::move(err);
    return line;
}

// Writes all of `text` and flushes; false when the stream refused any of it.
bool WriteAll(std::FILE* stream, const std::string& text) {
    if (text.empty()) return true;
    // The stream may buffer, so a full disk can show itself only at the flush; the result needs
    // both to succeed. The flush runs even after a short write, to push out what was accepted.
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}

// The length of the UTF-8 sequence at `text[i]` when it is well formed and not a C1 control, else 0.
size_t PrintableSequence(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    char32_t code = 0;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and
    // leads above 0xF4 would pass U+10FFFF, so none of them starts a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the following bytes without a bounds check of its
    // own.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Indexed by length: the lowest code that needs that many bytes, so overlong forms are
    // refused. E0 80 AF decodes to 0x2F, below 0x800, and gives 0. C3 A9 decodes to 0xE9 and gives
    // 2; C2 9B decodes to 0x9B, a C1 control, and gives 0.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls: terminals act on them too
    return length;
}

// Characters a POSIX shell takes literally in a word.
bool ShellSafe(const std::string& word) {
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("/._-+,:=@%", c) == nullptr) return false;
    return !word.empty();
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += text[i++];
            continue;
        }
        // Zero means either a control character or a malformed sequence; both fall through to the
        // escape below.
        if (const size_t length = c >= 0x80 ? PrintableSequence(text, i) : 0) {
            shown.append(text, i, length);
            i += length;
            continue;
        }
        constexpr const char* kHex = "0123456789ABCDEF";
        shown += "\\x";
        shown += kHex[c >> 4];
        shown += kHex[c & 0x0F];
        // Only one byte is escaped at a time, so text after a broken sequence is judged afresh: E2
        // 82 followed by "A" becomes \xE2\x82A.
        ++i;
    }
    return shown;
}

std::string HeadlessHint(const char* program) {
    std::string name = program != nullptr && *program != '\0' ? Printable(program) : "wavepluck";
    if (!ShellSafe(name)) {
        std::string quoted = "'";
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        name = quoted + "'";
    }
    return "to see it work headless, run it in screenshot mode under Xvfb: "
           "WAVEPLUCK_SCREENSHOT=/tmp/wavepluck.png xvfb-run -a " +
           name;
}

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
    bool help = false;
    bool version = false;
    bool grab = false;
    std::optional<double> grabSeconds;
    bool background = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" is swallowed; a second one reaches the last branch and is refused as
        // an unexpected argument.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            help = true;
        } else if (!optionsEnded && arg == "--version") {
            version = true;
        } else if (!optionsEnded && arg == "--background") {
            background = true;
        } else if (!optionsEnded && arg == "--grab") {
            grab = true;
            // The seconds are optional: a next word that is no option is taken as them.
            if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) {
                // The increment consumes the seconds, so the loop does not meet them again as a
                // stray argument. In "--grab -5" the word starts with a dash, is left alone here
                // and is refused next as an unknown option.
                grabSeconds = control::ParseSeconds(args[++i]);
                if (!grabSeconds)
                    return Quit(2, "", "wavepluck: --grab takes a number of seconds above 0, not '" +
                                           Printable(args[i]) + "' (try 'wavepluck --help')\n");
            }
        } else {
            const bool option = !optionsEnded && !arg.empty() && arg[0] == '-';
            const char* what = option ? "unknown option" : "unexpected argument";
            return Quit(2, "",
                        std::string("wavepluck: ") + what + " '" + Printable(arg) + "' (try 'wavepluck --help')\n");
        }
    }
    // Checked after the loop, so a bad argument anywhere wins over --help, and --help wins over
    // --version whatever their order.
    if (help) return Quit(0, kUsage, "");
    if (version) return Quit(0, std::string("wavepluck ") + WAVEPLUCK_VERSION + "\n", "");
    CommandLine line;
    line.grab = grab;
    line.grabSeconds = grabSeconds;
    // A grab opens no window, so there is nothing to start minimised.
    line.background = background && !grab;
    return line;
}

std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err, CommandLine* parsed) {
    // With argc 0 there is no program name to skip, and both ends of the range are argv, giving an
    // empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine line = ReadCommandLine(args);
    if (parsed) *parsed = line;
    if (line.run) return std::nullopt;
    // Cleared so that a value left by an earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    if (!WriteAll(out, line.out)) {
        // Saved before writing to `err`, which may change errno itself.
        const int cause = errno;
        WriteAll(err, std::string("wavepluck: cannot write the answer (") +
                          (cause != 0 ? std::strerror(cause) : "write failed") + ")\n");
        return 1;
    }
    WriteAll(err, line.err);
    return line.exitCode;
}

}  // namespace shell_linux
