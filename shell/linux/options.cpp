// The program's command line (see options.h). The version comes from the build (CMake's project
// version), so --version, the package and the release notes cannot disagree.
#include "shell/linux/options.h"

#include "platform/control_protocol.h"

#include <cerrno>
#include <cstring>

#ifndef WAVEPLUCK_VERSION
#error "WAVEPLUCK_VERSION is set by the build from the project's version"
#endif

namespace shell_linux {
namespace {

constexpr const char* kUsage =
    "Usage: wavepluck [--help | --version | --grab [SECONDS]]\n"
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
    line.run = false;
    line.exitCode = exitCode;
    line.out = std::move(out);
    line.err = std::move(err);
    return line;
}

// Writes all of `text` and flushes; false when the stream refused any of it.
bool WriteAll(std::FILE* stream, const std::string& text) {
    if (text.empty()) return true;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
    bool help = false;
    bool version = false;
    bool grab = false;
    std::optional<double> grabSeconds;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--grab") {
            grab = true;
            // The seconds are optional: a next word that is no option is taken as them.
            if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) {
                grabSeconds = control::ParseSeconds(args[++i]);
                if (!grabSeconds)
                    return Quit(2, "", "wavepluck: --grab takes a number of seconds above 0, not '" + args[i] +
                                           "' (try 'wavepluck --help')\n");
            }
        } else {
            const char* what = !arg.empty() && arg[0] == '-' ? "unknown option" : "unexpected argument";
            return Quit(2, "", std::string("wavepluck: ") + what + " '" + arg + "' (try 'wavepluck --help')\n");
        }
    }
    if (help) return Quit(0, kUsage, "");
    if (version) return Quit(0, std::string("wavepluck ") + WAVEPLUCK_VERSION + "\n", "");
    CommandLine line;
    line.grab = grab;
    line.grabSeconds = grabSeconds;
    return line;
}

std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err, CommandLine* parsed) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine line = ReadCommandLine(args);
    if (parsed) *parsed = line;
    if (line.run) return std::nullopt;
    errno = 0;
    if (!WriteAll(out, line.out)) {
        const int cause = errno;
        WriteAll(err, std::string("wavepluck: cannot write the answer (") +
                          (cause != 0 ? std::strerror(cause) : "write failed") + ")\n");
        return 1;
    }
    WriteAll(err, line.err);
    return line.exitCode;
}

}  // namespace shell_linux
