// The program's command line: --help and --version answer and quit, --grab asks the running
// instance for a file, --background starts minimised; anything else the program does not know is
// refused in one line. Without options the program runs its window. `--` ends the options as
// usual; the program takes no arguments, so anything after it is refused as unexpected.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace shell_linux {

// What the command line asks for: run the window, or quit at once with `exitCode` after writing
// `out` to stdout and `err` to stderr.
struct CommandLine {
    bool run = true;
    int exitCode = 0;
    std::string out;
    std::string err;
    // --grab: instead of a window, ask the running instance for the newest `grabSeconds` (none:
    // its setting).
    bool grab = false;
    std::optional<double> grabSeconds;
    // --background (without --grab): the window starts minimised, as a start with the session
    // wants it; a running instance is left as it is.
    bool background = false;
};

// `args` without the program name. Unknown options and stray arguments: exit code 2 and one line
// naming the first of them, whatever else was asked.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

// `text` as it may be echoed to a terminal: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 become \xHH, so a stray argument cannot send escape sequences to the user's terminal.
std::string Printable(const std::string& text);

// How to see the program work without a display: a command to copy, naming the program as it was
// started (`program` is argv[0], which may be missing or empty).
std::string HeadlessHint(const char* program);

// Answers the command line of main(): nothing when the program should run, else the exit code
// after the answer is written. An answer that cannot be written (a full disk) is reported on stderr
// with exit code 1.
// `parsed`, when given, receives what was read (for --grab, which the caller carries out).
std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr,
                                     CommandLine* parsed = nullptr);

}  // namespace shell_linux
