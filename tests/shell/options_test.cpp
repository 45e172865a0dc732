// The program's command line: what each form answers, and that an answer that cannot be written is
// not reported as success.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "shell/linux/options.h"
#include "tests/support/temp_dir.h"

namespace shell_linux {
namespace {

constexpr const char* kRefusedBogus = "wavepluck: unknown option '--bogus' (try 'wavepluck --help')\n";

struct LineCase {
    std::vector<std::string> args;
    bool run;
    int exitCode;
    std::string out;  // "USAGE": the usage text
    std::string err;
};

TEST(CommandLine, AnswersHelpAndVersionAndRefusesTheRest) {
    const std::string version = std::string("wavepluck ") + PROJECT_VERSION + "\n";
    const LineCase cases[] = {
        {{}, true, 0, "", ""},
        {{"--help"}, false, 0, "USAGE", ""},
        {{"-h"}, false, 0, "USAGE", ""},
        {{"--version"}, false, 0, version, ""},
        {{"--version", "--help"}, false, 0, "USAGE", ""},
        {{"--bogus"}, false, 2, "", kRefusedBogus},
        // A refusal wins over what else was asked, whatever the order.
        {{"--help", "--bogus"}, false, 2, "", kRefusedBogus},
        {{"--bogus", "--version"}, false, 2, "", kRefusedBogus},
        {{"--HELP"}, false, 2, "", "wavepluck: unknown option '--HELP' (try 'wavepluck --help')\n"},
        {{"--version=2"}, false, 2, "", "wavepluck: unknown option '--version=2' (try 'wavepluck --help')\n"},
        {{"song.wav"}, false, 2, "", "wavepluck: unexpected argument 'song.wav' (try 'wavepluck --help')\n"},
        {{""}, false, 2, "", "wavepluck: unexpected argument '' (try 'wavepluck --help')\n"},
    };
    for (const LineCase& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        const CommandLine line = ReadCommandLine(c.args);
        EXPECT_EQ(line.run, c.run);
        EXPECT_EQ(line.exitCode, c.exitCode);
        EXPECT_EQ(line.err, c.err);
        if (c.out == "USAGE")
            EXPECT_EQ(line.out.rfind("Usage: wavepluck", 0), 0u) << line.out;
        else
            EXPECT_EQ(line.out, c.out);
    }
}

// --grab runs no window: it asks the running instance, with the seconds when a number follows.
TEST(CommandLine, GrabTakesOptionalSecondsAboveZero) {
    struct Case {
        std::vector<std::string> args;
        bool grab;
        std::optional<double> seconds;
        int exitCode;
    };
    const Case cases[] = {
        {{"--grab"}, true, std::nullopt, 0},
        {{"--grab", "2"}, true, 2.0, 0},
        {{"--grab", "0.5"}, true, 0.5, 0},
        {{"--grab", "0"}, false, std::nullopt, 2},
        {{"--grab", "1e9"}, false, std::nullopt, 2},
        {{"--grab", "inf"}, false, std::nullopt, 2},
        {{"--grab", "2", "3"}, false, std::nullopt, 2},
        {{"--grab", "--bogus"}, false, std::nullopt, 2},
        {{"--grab", "--help"}, false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        const CommandLine line = ReadCommandLine(c.args);
        EXPECT_EQ(line.grab, c.grab);
        EXPECT_EQ(line.grabSeconds, c.seconds);
        EXPECT_EQ(line.exitCode, c.exitCode);
        EXPECT_EQ(line.run, c.exitCode == 0 && c.args.back() != "--help");
    }
    EXPECT_EQ(ReadCommandLine({"--grab", "0"}).err,
              "wavepluck: --grab takes a number of seconds above 0, not '0' (try 'wavepluck --help')\n");
}

// The usage tells what the program does, the two screenshot variables and where its files live.
TEST(CommandLine, UsageNamesTheScreenshotVariablesAndTheFolders) {
    const std::string usage = ReadCommandLine({"--help"}).out;
    for (const char* part : {"WAVEPLUCK_SCREENSHOT ", "WAVEPLUCK_SCREENSHOT_DELAY", "(default 3)", "WAV file",
                             "$XDG_CONFIG_HOME/Wavepluck/", "settings.json", "~/Music/Wavepluck/"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

// Runs AnswerCommandLine with stdout and stderr on the given files; returns the exit code.
std::optional<int> Answer(std::vector<std::string> args, std::FILE* out, std::FILE* err) {
    args.insert(args.begin(), "wavepluck");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return AnswerCommandLine(static_cast<int>(args.size()), argv.data(), out, err);
}

TEST(CommandLine, WritesTheAnswerWhereItBelongs) {
    TempDir dir;
    std::FILE* out = std::fopen((dir.path() / "out").c_str(), "w");
    std::FILE* err = std::fopen((dir.path() / "err").c_str(), "w");
    ASSERT_TRUE(out && err);
    EXPECT_EQ(Answer({}, out, err), std::nullopt);
    EXPECT_EQ(Answer({"--version"}, out, err), 0);
    EXPECT_EQ(Answer({"--bogus"}, out, err), 2);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(ReadFile(dir.path() / "out"), std::string("wavepluck ") + PROJECT_VERSION + "\n");
    EXPECT_EQ(ReadFile(dir.path() / "err"), kRefusedBogus);
}

// `wavepluck --help > /dev/full`: the help is lost, so the exit code must not say it was shown.
TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
    TempDir dir;
    std::FILE* full = std::fopen("/dev/full", "w");
    std::FILE* err = std::fopen((dir.path() / "err").c_str(), "w");
    ASSERT_TRUE(full && err);
    EXPECT_EQ(Answer({"--help"}, full, err), 1);
    std::fclose(full);
    std::fclose(err);
    EXPECT_EQ(ReadFile(dir.path() / "err"), "wavepluck: cannot write the answer (No space left on device)\n");
}

}  // namespace
}  // namespace shell_linux
