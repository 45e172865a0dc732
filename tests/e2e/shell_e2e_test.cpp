// The real program, end to end, on a private X server: what a user sees and does. Suites by what
// they need around them (CMake runs each under the matching rig):
//   Headless.*       no X server at all (or one without OpenGL)
//   *CommandLine.*   no X server: --help, --version, an unknown option
//   Shell.*          a bare Xvfb
//   WindowManager.*  Xvfb with openbox
//   Sound.*          Xvfb and the private PulseAudio server (scripts/pulse-server)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "tests/support/wav_read.h"

namespace e2e {
namespace {

// The window at its default size, scale 1 (Xvfb's 96 dpi): where the regions lie, in pixels.
constexpr int kW = 1100;
constexpr int kH = 460;
constexpr Box kTopBarGap{150, 2, 700, 12};          // above the title: bare window background
constexpr Box kWavePanel{20, 76, 1080, 392};        // inside the waveform's panel
constexpr Box kStatusBar{0, 428, kW, kH};           // the status strip
constexpr Box kStatusLeftText{16, 430, 620, 456};   // hint or selection line
constexpr Box kPausedHintTail{430, 430, 620, 456};  // only the paused hint reaches this far
constexpr Box kSecondLineAfterBadge{200, 38, 700, 56};  // capture status or error, right of a badge
constexpr Box kBadge{72, 38, 130, 56};              // LIVE / PAUSED
constexpr int kPinX = 1022, kPinY = 36;             // the always-on-top button's centre
constexpr int kWaveY = 150;                         // a row inside the upper lane

constexpr Rgb kWindowBg{13, 16, 21};
constexpr Rgb kPanelBg{11, 14, 19};
constexpr Rgb kStatusBg{20, 24, 32};

bool Bright(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }
bool AlertRed(Rgb c) { return c.r > 150 && c.g < 110 && c.b < 140 && c.r > c.b + 60; }
bool Amber(Rgb c) { return c.r > 150 && c.g > 100 && c.b < 90 && c.r > c.b + 100; }
bool Glyph(Rgb c) { return c.r > 60; }  // any text on the dark status bar
bool Envelope(Rgb c) { return c.b > 110 && c.b > c.r + 50; }

std::string NoServer(const Home& home) { return "unix:" + (home.Root() / "no-pulse").string(); }

struct Shot {
    std::optional<int> exit;
    std::optional<Image> image;
    double seconds = 0;
};

// Starts the program in screenshot mode, lets `act` drive it once its window is visible, and
// waits for it to write the picture and quit.
Shot Screenshot(const Home& home, const EnvChanges& extra, const char* delay,
                const std::function<void(const std::string&)>& act = {}) {
    const std::filesystem::path png = home.Root() / "shot.png";
    EnvChanges env = Merge(home.Env(), extra);
    env["WAVEPLUCK_SCREENSHOT"] = png.string();
    if (delay != nullptr) env["WAVEPLUCK_SCREENSHOT_DELAY"] = delay;

    Shot shot;
    const auto start = std::chrono::steady_clock::now();
    Process program(ProgramArgv(), env, home.Root() / "stderr.txt");
    if (act) {
        const std::optional<std::string> window = WaitForWindow(program);
        EXPECT_TRUE(window) << "no window";
        if (window) act(*window);
    }
    shot.exit = program.Wait(30s);
    shot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shot.image = LoadPng(png);
    return shot;
}

// Runs the program until its window is visible; `act` then drives it; the program is expected to
// quit by itself within `quitWithin`.
std::optional<int> Interact(const Home& home, const EnvChanges& extra,
                            const std::function<void(Process&, const std::string&)>& act,
                            std::chrono::milliseconds quitWithin = 10s) {
    Process program(ProgramArgv(), Merge(home.Env(), extra), home.Root() / "stderr.txt");
    const std::optional<std::string> window = WaitForWindow(program);
    EXPECT_TRUE(window) << "no window; stderr: " << ReadFile(home.Root() / "stderr.txt");
    if (!window) return std::nullopt;
    act(program, *window);
    return program.Wait(quitWithin);
}

// Lines written to stderr by the last run.
std::vector<std::string> StderrLines(const Home& home) {
    std::istringstream in(ReadFile(home.Root() / "stderr.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file's JSON object; an empty one when it is missing or holds anything else.
nlohmann::json ReadJson(const std::filesystem::path& path) {
    const nlohmann::json json = nlohmann::json::parse(ReadFile(path), nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

// The content area's position on the screen and its size, as the X server reports them.
struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};
Geometry GeometryOf(const std::string& window) {
    Geometry g;
    const ToolResult r = RunTool({"xwininfo", "-id", window});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::sscanf(line.c_str(), " Absolute upper-left X: %d", &g.x);
        std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &g.y);
        std::sscanf(line.c_str(), " Width: %d", &g.w);
        std::sscanf(line.c_str(), " Height: %d", &g.h);
    }
    return g;
}

std::string NetWmState(const std::string& window) {
    return RunTool({"xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"}).out;
}

// The pointer over the top bar's empty middle: the window receives keys (no window manager gives
// focus otherwise) and the waveform shows no hover line. xdotool ends once the server has moved the
// pointer, and the program reads the pointer's arrival before any key sent after it: a key may
// follow at once.
void PointAtTopBar(const std::string& window) { PointerTo(window, 400, 8); }

// Presses a key the way a quick user (or xdotool) does: down and up between two frames.
void Tap(const std::string& key) { Xdo({"key", key}); }
// Holds it for a few frames.
void Hold(const std::string& key) {
    Xdo({"keydown", key});
    std::this_thread::sleep_for(40ms);
    Xdo({"keyup", key});
}

// A stand-in zenity first in PATH: it notes its arguments in <home>/zenity.args, waits `seconds`,
// prints `folder` and exits 0. The environment change that puts it first in PATH.
EnvChanges FakeZenity(const Home& home, const std::string& folder, int seconds) {
    const std::filesystem::path bin = home.Root() / "bin";
    WriteFile(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home.Root() / "zenity.args").string() +
                                  "'\nsleep " + std::to_string(seconds) + "\nprintf '%s\\n' '" + folder + "'\n");
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
}

// Whether a live process has `text` in its command line.
bool AnyProcessRuns(const std::string& text) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        if (!zombie && cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

// The settings popup's Browse button, once the popup is open (gear at the top bar's right end).
constexpr int kGearX = 1066, kGearY = 36;
constexpr int kBrowseX = 760, kBrowseY = 132;

void ClickAt(const std::string& window, int x, int y) {
    PointerTo(window, x, y);
    std::this_thread::sleep_for(150ms);
    Xdo({"click", "1"});
}

// ---------------------------------------------------------------------------------------------
// Headless: without a display or without OpenGL, one clear line and nothing created.

struct NoDisplayCase {
    const char* name;
    std::optional<std::string> display;
    const char* says;
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class Headless : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(Headless, SaysWhatItNeedsInOneLineAndCreatesNothing) {
    Home home;
    Process program(ProgramArgv(), Merge(home.Env(), {{"DISPLAY", GetParam().display}}), home.Root() / "stderr.txt");
    const std::optional<int> exit = program.Wait(20s);
    ASSERT_TRUE(exit) << "did not quit by itself";
    EXPECT_NE(*exit, 0);
    const std::vector<std::string> lines = StderrLines(home);
    ASSERT_EQ(lines.size(), 1u) << ReadFile(home.Root() / "stderr.txt");
    EXPECT_EQ(lines[0].rfind(GetParam().says, 0), 0u) << lines[0];
    // The way to see it work without a display is part of the message, a command that runs the
    // program as it was started (from a package or a build folder).
    const std::string hint = "WAVEPLUCK_SCREENSHOT=/tmp/wavepluck.png xvfb-run -a " + ProgramArgv()[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), hint.size())), hint) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(home.Root() / "config")) << "settings folder created";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Headless,
    ::testing::Values(NoDisplayCase{"Unset", std::nullopt, "Wavepluck needs an X11 display (DISPLAY is not set)"},
                      NoDisplayCase{"Empty", "", "Wavepluck needs an X11 display (DISPLAY is not set)"},
                      NoDisplayCase{"NoServer", ":7919", "Wavepluck needs an X11 display (cannot open display"}),
    [](const auto& info) { return std::string(info.param.name); });

// An X server without the GLX extension offers no OpenGL at all.
TEST(HeadlessGl, WithoutOpenGlSaysSoInOneLineAndCreatesNothing) {
    int number = 0;
    for (int n = 7920; n < 7990 && number == 0; ++n) {
        struct stat st {};
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (stat(lock.c_str(), &st) != 0 && stat(socket.c_str(), &st) != 0) number = n;
    }
    ASSERT_NE(number, 0) << "no free display number";
    const std::string display = ":" + std::to_string(number);
    Home home;
    Process xvfb({"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-extension", "GLX"}, {},
                 home.Root() / "xvfb.txt");
    ASSERT_TRUE(Eventually([&] { return RunTool({"xdpyinfo", "-display", display}).exitCode == 0; }, 10s))
        << ReadFile(home.Root() / "xvfb.txt");

    Process program(ProgramArgv(), Merge(home.Env(), {{"DISPLAY", display}}), home.Root() / "stderr.txt");
    const std::optional<int> exit = program.Wait(20s);
    ASSERT_TRUE(exit) << "did not quit by itself";
    EXPECT_NE(*exit, 0);
    const std::vector<std::string> lines = StderrLines(home);
    ASSERT_EQ(lines.size(), 1u) << ReadFile(home.Root() / "stderr.txt");
    EXPECT_EQ(lines[0].rfind("Wavepluck needs OpenGL 3.2", 0), 0u) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(home.Root() / "config")) << "settings folder created";
}

// The command line is answered before a display is looked for: no X server here.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int exit;
    std::string out;  // what stdout starts with ("" : nothing at all)
    std::string err;  // all of stderr
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, AnswersWithoutADisplayAndCreatesNothing) {
    const CommandLineCase& c = GetParam();
    Home home;
    std::vector<std::string> argv = ProgramArgv();
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const EnvChanges env = Merge(home.Env(), {{"DISPLAY", std::nullopt}});

    const ToolResult stdoutRun = RunTool(argv, env);
    EXPECT_EQ(stdoutRun.exitCode, c.exit);
    if (c.out.empty())
        EXPECT_EQ(stdoutRun.out, "");
    else
        EXPECT_EQ(stdoutRun.out.rfind(c.out, 0), 0u) << stdoutRun.out;

    Process stderrRun(argv, env, home.Root() / "stderr.txt");
    EXPECT_EQ(stderrRun.Wait(10s), c.exit);
    EXPECT_EQ(ReadFile(home.Root() / "stderr.txt"), c.err);
    EXPECT_FALSE(std::filesystem::exists(home.Root() / "config")) << "settings folder created";
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0,
                        "Usage: wavepluck [--help | --version | --grab [SECONDS] | --background]\n", ""},
        CommandLineCase{"Version", {"--version"}, 0, std::string("wavepluck ") + PROJECT_VERSION + "\n", ""},
        CommandLineCase{"Unknown", {"--frobnicate"}, 2, "",
                        "wavepluck: unknown option '--frobnicate' (try 'wavepluck --help')\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Shell: a bare X server. The sound server is missing on purpose (capture shows its error).

class Shell : public ::testing::Test {
protected:
    EnvChanges Env() const { return {{"PULSE_SERVER", NoServer(home)}}; }
    Home home;
};

TEST_F(Shell, ScreenshotShowsTheWindowInItsColoursAndSavesSettings) {
    const Shot shot = Screenshot(home, Env(), "0.5");
    ASSERT_EQ(shot.exit, 0) << ReadFile(home.Root() / "stderr.txt");
    ASSERT_TRUE(shot.image) << "no PNG written";
    const Image& image = *shot.image;
    ASSERT_EQ(image.width, kW);
    ASSERT_EQ(image.height, kH);
    EXPECT_GE(shot.seconds, 0.5);

    EXPECT_EQ(MostCommon(image, kTopBarGap), kWindowBg);
    EXPECT_EQ(MostCommon(image, kWavePanel), kPanelBg);
    EXPECT_EQ(MostCommon(image, kStatusBar), kStatusBg);
    // The play/pause button is the circle at the left of the top bar, grey while nothing is
    // recorded (no sound server here), never the accent that claims a recording.
    EXPECT_TRUE(Near(image.At(22, 36), {46, 56, 74}, 6));
    // The missing sound server is reported in red after the title.
    EXPECT_GT(Count(image, kSecondLineAfterBadge, AlertRed), 50);
    EXPECT_EQ(ReadFile(home.Root() / "stderr.txt"), "");

    // Quitting after the shot saves the settings like any quit.
    const nlohmann::json settings = ReadJson(home.SettingsDir() / "settings.json");
    EXPECT_EQ(settings.value("bufferSeconds", 0), 120);
    EXPECT_EQ(settings.value("viewSeconds", 0.0), 10.0);
    EXPECT_EQ(settings.value("alwaysOnTop", true), false);
}

TEST_F(Shell, NonNumericDelayTakesTheShotAtOnceAndNoDelayWaitsThreeSeconds) {
    // The start-up alone may take seconds on a loaded machine, so the quick shot is timed from when
    // its window was seen; a program done before its window could be seen waited for nothing.
    const std::filesystem::path png = home.Root() / "shot.png";
    Process quick(ProgramArgv(),
                  Merge(Merge(home.Env(), Env()),
                        {{"WAVEPLUCK_SCREENSHOT", png.string()}, {"WAVEPLUCK_SCREENSHOT_DELAY", "soon"}}),
                  home.Root() / "stderr.txt");
    const bool seen = WaitForWindow(quick).has_value();
    const auto seenAt = std::chrono::steady_clock::now();
    ASSERT_EQ(quick.Wait(30s), 0);
    const double afterSeen = seen ? std::chrono::duration<double>(std::chrono::steady_clock::now() - seenAt).count() : 0.0;
    ASSERT_TRUE(LoadPng(png));
    // The shot and the quit take a fraction of a second; the window is seen within a few tenths of
    // one of showing, so a 3 s wait would show as 1.5 s at least.
    EXPECT_LT(afterSeen, 1.5);
    std::filesystem::remove(png);

    const Shot standard = Screenshot(home, Env(), nullptr);
    ASSERT_EQ(standard.exit, 0);
    ASSERT_TRUE(standard.image);
    EXPECT_GE(standard.seconds, 3.0);
}

TEST_F(Shell, ShotIntoAFolderThatDoesNotExistStillQuits) {
    const std::string png = (home.Root() / "missing" / "shot.png").string();
    Process program(ProgramArgv(), Merge(home.Env(), Merge(Env(), {{"WAVEPLUCK_SCREENSHOT", png},
                                                                   {"WAVEPLUCK_SCREENSHOT_DELAY", "0"}})),
                    home.Root() / "stderr.txt");
    EXPECT_EQ(program.Wait(30s), 0);
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_TRUE(std::filesystem::exists(home.SettingsDir() / "settings.json"));
}

struct SpaceCase {
    const char* name;
    std::function<void()> press;
    bool paused;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class ShellSpace : public Shell, public ::testing::WithParamInterface<SpaceCase> {};

// The key latch keeps even a press and release within one frame; two presses toggle twice.
TEST_P(ShellSpace, SpaceTogglesPause) {
    const Shot shot = Screenshot(home, Env(), "3", [](const std::string& window) {
        PointAtTopBar(window);
        GetParam().press();
    });
    ASSERT_EQ(shot.exit, 0);
    ASSERT_TRUE(shot.image);
    const int tail = Count(*shot.image, kPausedHintTail, Glyph);
    if (GetParam().paused)
        EXPECT_GT(tail, 50) << "the status bar does not show the paused hint";
    else
        EXPECT_EQ(tail, 0) << "the status bar shows the paused hint";
    // No selection either way: the hint, not the selection line.
    EXPECT_EQ(Count(*shot.image, kStatusLeftText, Bright), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, ShellSpace,
    ::testing::Values(SpaceCase{"None", [] {}, false},
                      SpaceCase{"QuickTap", [] { Tap("space"); }, true},
                      SpaceCase{"Held", [] { Hold("space"); }, true},
                      SpaceCase{"TwoTaps",
                                [] {
                                    Tap("space");
                                    std::this_thread::sleep_for(250ms);
                                    Tap("space");
                                },
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, MouseDragSelectsARegionShownInTheStatusBar) {
    const Shot shot = Screenshot(home, Env(), "5", [](const std::string& window) {
        PointerTo(window, 200, kWaveY);
        std::this_thread::sleep_for(200ms);
        Xdo({"mousedown", "1"});
        for (int x = 240; x <= 600; x += 40) {
            PointerTo(window, x, kWaveY);
            std::this_thread::sleep_for(20ms);
        }
        Xdo({"mouseup", "1"});
        PointAtTopBar(window);
    });
    ASSERT_EQ(shot.exit, 0);
    ASSERT_TRUE(shot.image);
    const Image& image = *shot.image;
    // The selection line (times and length) is drawn in bright text instead of the dim hint.
    EXPECT_GT(Count(image, kStatusLeftText, Bright), 50);
    // The selected stretch of the panel is tinted amber, the rest is not.
    const Rgb inside = MostCommon(image, {300, 90, 500, 140});
    EXPECT_GT(inside.r, kPanelBg.r + 10);
    EXPECT_GT(inside.r, inside.b + 8);
    EXPECT_EQ(MostCommon(image, {700, 90, 1000, 140}), kPanelBg);
}

// The drop target of the drag-out's own tests, a toolkit-like XDND window below the program's
// window (no window manager: the program's window is centred at 90,170 on the 1280 x 800 screen).
struct DropTarget {
    explicit DropTarget(const Home& home)
        : ready(home.Root() / "target.ready"), log(home.Root() / "target.log"), data(home.Root() / "target.data"),
          process({XDND_TARGET_EXE, "--ready", ready.string(), "--log", log.string(), "--data", data.string(),
                   "--geometry", "0,660,1280,140"},
                  {}, home.Root() / "target.txt") {}
    std::filesystem::path ready, log, data;
    Process process;
};

// A user's grab: drag a selection across the upper lane from x0 to x1, press inside it and carry
// it out of the window onto the drop target, release there once the target accepts, and not
// before `releaseAt`.
void SelectAndDragOut(const std::string& window, const DropTarget& target, int x0, int x1,
                      std::chrono::steady_clock::time_point releaseAt = {}) {
    PointerTo(window, x0, kWaveY);
    std::this_thread::sleep_for(200ms);
    Xdo({"mousedown", "1"});
    for (int i = 1; i <= 6; ++i) PointerTo(window, x0 + (x1 - x0) * i / 6, kWaveY);
    Xdo({"mouseup", "1"});
    std::this_thread::sleep_for(200ms);

    const int inside = (x0 + x1) / 2;
    PointerTo(window, inside, kWaveY);
    std::this_thread::sleep_for(200ms);
    Xdo({"mousedown", "1"});
    for (int y = kWaveY + 20; y <= 560; y += 60) PointerTo(window, inside, y);
    Xdo({"mousemove", "640", "730"});  // screen coordinates: over the target
    // Released once the target holds the data: its answer then reaches the program with the next
    // position, which the program sends again every 100 ms until it is accepted (three of those).
    EXPECT_TRUE(Eventually([&] { return ReadFile(target.log).find("\ndata ") != std::string::npos; }, 10s))
        << "the target never fetched the data";
    std::this_thread::sleep_for(300ms);
    std::this_thread::sleep_until(releaseAt);
    Xdo({"mouseup", "1"});
    Eventually([&] { return ReadFile(target.log).find("finished") != std::string::npos; });
}

// A screenshot that shows a drop's toast (6 s) comes `delay` after the window showed, and so at
// the latest `delay` after the test saw the window. The drop is made 4.5 s before that: the steps
// before it (each xdotool run takes a good part of a second on a loaded machine) have the time
// until then, and the drop its last 4.5 s to land before the shot.
std::chrono::steady_clock::time_point DropTimeForShotIn(std::chrono::milliseconds delay) {
    return std::chrono::steady_clock::now() + delay - 4500ms;
}

// The status bar's right side shows the success toast in green (perhaps beginning to fade).
int ToastGreen(const Image& image) {
    return Count(image, {kW / 2, 430, kW, 456}, [](Rgb c) { return c.g > 60 && c.g > c.r + 30 && c.g > c.b + 10; });
}

// The whole road of a grab: select with the mouse, press inside the selection, drag it out of the
// window onto another program's window. The file lands in the save folder, the target receives
// its URI, the status bar reports the drop.
TEST_F(Shell, SelectionDraggedOntoAnotherWindowBecomesAWavFile) {
    const DropTarget target(home);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(target.ready); }));

    // The shot comes after the drop, while its toast shows.
    const Shot shot = Screenshot(home, Env(), "15", [&](const std::string& window) {
        SelectAndDragOut(window, target, 340, 700, DropTimeForShotIn(15s));
        PointAtTopBar(window);
    });
    ASSERT_EQ(shot.exit, 0);
    ASSERT_TRUE(shot.image);

    const std::string events = ReadFile(target.log);
    EXPECT_NE(events.find("drop"), std::string::npos) << events;
    EXPECT_NE(events.find("finished success=1"), std::string::npos) << events;

    const std::filesystem::path folder = home.Root() / "home" / "Music" / "Wavepluck";
    const std::vector<std::filesystem::path> wavs = FilesIn(folder);
    ASSERT_EQ(wavs.size(), 1u) << "one WAV file in " << folder;
    EXPECT_EQ(wavs[0].extension(), ".wav");
    EXPECT_EQ(wavs[0].filename().string().rfind("Wavepluck ", 0), 0u) << wavs[0];
    // 44-byte header, 6 bytes per stereo 24-bit frame: about 2 s at 48 kHz (silence: no server).
    const auto size = std::filesystem::file_size(wavs[0]);
    EXPECT_EQ((size - 44) % 6, 0u);
    EXPECT_GT(size, 44u + 6u * 48000u);
    EXPECT_EQ(ReadFile(wavs[0]).substr(0, 4), "RIFF");
    // The target received the file's URI.
    EXPECT_NE(ReadFile(target.data).find("file://"), std::string::npos);
    EXPECT_NE(ReadFile(target.data).find(".wav"), std::string::npos);

    EXPECT_GT(ToastGreen(*shot.image), 30) << "no \"Dropped\" toast";
}

TEST_F(Shell, BrowsePicksTheSaveFolderWithTheDesktopsPicker) {
    const std::string chosen = (home.Root() / "My Takes").string();
    const std::optional<int> exit =
        Interact(home, Merge(Env(), FakeZenity(home, chosen, 2)), [&](Process&, const std::string& window) {
            ClickAt(window, kGearX, kGearY);
            std::this_thread::sleep_for(300ms);
            ClickAt(window, kBrowseX, kBrowseY);
            // While the picker runs, a resize makes the window system ask for a repaint; the
            // last frame is painted again without a new one being built.
            Eventually([&] { return std::filesystem::exists(home.Root() / "zenity.args"); });
            Xdo({"windowsize", window, "1000", "440"});
            Eventually([&] { return ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", "") == chosen; });
            Tap("Escape");
            std::this_thread::sleep_for(200ms);
            Tap("ctrl+q");
        });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", ""), chosen);
    const std::string args = ReadFile(home.Root() / "zenity.args");
    EXPECT_NE(args.find("--file-selection\n--directory\n"), std::string::npos) << args;
}

// Whether the process has a handler for `signal` (the caught-signals mask in /proc/<pid>/status).
bool Catches(pid_t pid, int signal) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

struct QuitCase {
    const char* name;
    const char* keys;  // a shortcut, or nullptr and
    int signal;        // a signal sent to the program
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class ShellQuit : public Shell, public ::testing::WithParamInterface<QuitCase> {};

// A shortcut, an interrupt, a termination request or a closed terminal: the program quits and
// writes what it keeps, the settings and the window's frame.
TEST_P(ShellQuit, QuitsAndSavesSettingsAndWindowFrame) {
    const QuitCase& c = GetParam();
    const std::optional<int> exit = Interact(home, Env(), [&](Process& program, const std::string& window) {
        if (c.keys) {
            PointAtTopBar(window);
            Tap(c.keys);
        } else {
            // The program sets its handlers up just after it shows its window.
            ASSERT_TRUE(Eventually([&] { return Catches(program.Pid(), c.signal); })) << "the signal is not handled";
            kill(program.Pid(), c.signal);
        }
    });
    EXPECT_EQ(exit, 0) << "did not quit";
    const nlohmann::json settings = ReadJson(home.SettingsDir() / "settings.json");
    EXPECT_TRUE(settings.contains("bufferSeconds"));
    const nlohmann::json frame = ReadJson(home.SettingsDir() / "window.json");
    EXPECT_EQ(frame.value("width", 0), kW);
    EXPECT_EQ(frame.value("height", 0), kH);
}

INSTANTIATE_TEST_SUITE_P(Triggers, ShellQuit,
                         ::testing::Values(QuitCase{"CtrlQ", "ctrl+q", 0}, QuitCase{"CtrlW", "ctrl+w", 0},
                                           QuitCase{"SIGINT", nullptr, SIGINT}, QuitCase{"SIGTERM", nullptr, SIGTERM},
                                           QuitCase{"SIGHUP", nullptr, SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, WindowReopensWhereItWasLeft) {
    Interact(home, Env(), [](Process&, const std::string& window) {
        Xdo({"windowmove", window, "130", "150"});
        Xdo({"windowsize", window, "800", "400"});
        EXPECT_TRUE(Eventually([&] {
            const Geometry g = GeometryOf(window);
            return g.x == 130 && g.y == 150 && g.w == 800 && g.h == 400;
        })) << "the window was not moved";
        PointAtTopBar(window);
        Tap("ctrl+q");
    });
    const nlohmann::json frame = ReadJson(home.SettingsDir() / "window.json");
    EXPECT_EQ(frame.value("x", -1), 130);
    EXPECT_EQ(frame.value("y", -1), 150);
    EXPECT_EQ(frame.value("width", -1), 800);
    EXPECT_EQ(frame.value("height", -1), 400);

    Geometry reopened;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        reopened = GeometryOf(window);
        PointAtTopBar(window);
        Tap("ctrl+q");
    });
    EXPECT_EQ(reopened.x, 130);
    EXPECT_EQ(reopened.y, 150);
    EXPECT_EQ(reopened.w, 800);
    EXPECT_EQ(reopened.h, 400);
}

// A remembered frame the screen cannot show opens where it can. One far larger than the screen
// (the largest X11 allows) once crashed the driver at every start, and the file was never
// rewritten: it opens fitted to the screen's work area (all of Xvfb's 1280 x 800 without a window
// manager), and the frame written at the end is the one it opened with.
TEST_F(Shell, RememberedFrameTheScreenCannotShowOpensWhereItCan) {
    struct Case {
        const char* name;
        const char* remembered;
        Geometry opens;
    };
    const Case cases[] = {
        {"off every monitor: centred", R"({"x": 5000, "y": 4000, "width": 700, "height": 300})",
         {(1280 - 700) / 2, (800 - 300) / 2, 700, 300}},
        {"huge: fitted to the screen", R"({"x": 0, "y": 0, "width": 32767, "height": 32767})", {0, 0, 1280, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(home.SettingsDir() / "window.json", c.remembered);
        Geometry opened;
        const std::optional<int> exit = Interact(home, Env(), [&](Process&, const std::string& window) {
            opened = GeometryOf(window);
            PointAtTopBar(window);
            Tap("ctrl+q");
        });
        EXPECT_EQ(exit, 0);
        EXPECT_EQ(opened.x, c.opens.x);
        EXPECT_EQ(opened.y, c.opens.y);
        EXPECT_EQ(opened.w, c.opens.w);
        EXPECT_EQ(opened.h, c.opens.h);
        const nlohmann::json frame = ReadJson(home.SettingsDir() / "window.json");
        EXPECT_EQ(frame.value("width", -1), c.opens.w);
        EXPECT_EQ(frame.value("height", -1), c.opens.h);
    }
}

// Without a window manager nothing holds a resize to the window's size limits: the program itself
// asks the window back to the largest size its driver renders (llvmpipe under Xvfb: 16384).
TEST_F(Shell, LiveResizePastTheDriversLimitIsPulledBack) {
    Geometry resized;
    bool pulledBack = false;
    const std::optional<int> exit = Interact(home, Env(), [&](Process& program, const std::string& window) {
        Xdo({"windowsize", window, "32767", "300"});
        pulledBack = Eventually([&] {
            resized = GeometryOf(window);
            return resized.w > 0 && resized.w < 32767;
        });
        EXPECT_TRUE(program.Running()) << "the resize ended the program";
        PointAtTopBar(window);
        Tap("ctrl+q");
    });
    EXPECT_EQ(exit, 0);
    EXPECT_TRUE(pulledBack) << "still " << resized.w << " wide";
    EXPECT_LE(resized.w, 16384);
    EXPECT_EQ(resized.h, 300);
    EXPECT_EQ(ReadJson(home.SettingsDir() / "window.json").value("width", -1), resized.w);
}

// At 192 dpi (Xft.dpi, which GLFW reports as content scale 2) everything is twice as large: the
// window, the bars, the fonts. The doubled default size (2200 x 920) is fitted to the 1280 x 800
// screen.
TEST_F(Shell, HighDensityDisplayDoublesTheLayout) {
    ASSERT_EQ(RunTool({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t192\n"})
                  .exitCode,
              0);
    const Shot shot = Screenshot(home, Env(), "0.5");
    RunTool({"xprop", "-root", "-remove", "RESOURCE_MANAGER"});
    ASSERT_EQ(shot.exit, 0);
    ASSERT_TRUE(shot.image);
    const Image& image = *shot.image;
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 800);
    EXPECT_EQ(MostCommon(image, {300, 4, 1200, 24}), kWindowBg);
    EXPECT_EQ(MostCommon(image, {40, 152, 1240, 664}), kPanelBg);
    EXPECT_EQ(MostCommon(image, {0, 800 - 64, 1280, 800}), kStatusBg);
    // Twice the bar height: the wave panel starts at 144, not 72.
    EXPECT_EQ(MostCommon(image, {300, 100, 1200, 140}), kWindowBg);
    EXPECT_TRUE(Near(image.At(44, 72), {46, 56, 74}, 6)) << "play button not at twice its place";
}

// ---------------------------------------------------------------------------------------------
// WindowManager: openbox manages the window.

class WindowManager : public Shell {};

TEST_F(WindowManager, WindowReopensWhereItWasLeftDespiteTheFrame) {
    Geometry left;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        // Wholly on the screen: a window manager may push a window back onto it.
        Xdo({"windowsize", "--sync", window, "900", "380"});
        Xdo({"windowmove", "--sync", window, "60", "120"});
        Eventually([&] {
            left = GeometryOf(window);
            return left.w == 900 && left.h == 380;
        });
        Tap("ctrl+q");
    });
    Geometry reopened;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        // The window manager places the window first; the program then puts it where it was left.
        Eventually([&] {
            reopened = GeometryOf(window);
            return reopened.x == left.x && reopened.y == left.y && reopened.w == left.w && reopened.h == left.h;
        });
        Tap("ctrl+q");
    });
    EXPECT_EQ(left.w, 900);
    EXPECT_EQ(left.h, 380);
    // The content area, not the decorations around it, lands where it was: no creeping by the
    // title bar's height from one run to the next.
    EXPECT_EQ(reopened.x, left.x);
    EXPECT_EQ(reopened.y, left.y);
    EXPECT_EQ(reopened.w, left.w);
    EXPECT_EQ(reopened.h, left.h);
}

TEST_F(WindowManager, AlwaysOnTopFromSettingsAtStart) {
    WriteFile(home.SettingsDir() / "settings.json", R"({"alwaysOnTop": true})");
    std::string state;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        Eventually([&] { return NetWmState(window).find("_NET_WM_STATE_ABOVE") != std::string::npos; });
        state = NetWmState(window);
        Tap("ctrl+q");
    });
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
}

TEST_F(WindowManager, PinButtonTogglesAlwaysOnTopAndSavesIt) {
    bool on = false, off = false;
    bool savedOn = false;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        auto above = [&] { return NetWmState(window).find("_NET_WM_STATE_ABOVE") != std::string::npos; };
        EXPECT_FALSE(above());
        PointerTo(window, kPinX, kPinY);
        std::this_thread::sleep_for(150ms);
        Xdo({"click", "1"});
        on = Eventually(above);
        savedOn = ReadJson(home.SettingsDir() / "settings.json").value("alwaysOnTop", false);
        std::this_thread::sleep_for(150ms);
        Xdo({"click", "1"});
        off = Eventually([&] { return !above(); });
        Tap("ctrl+q");
    });
    EXPECT_TRUE(on) << "no _NET_WM_STATE_ABOVE after the first click";
    EXPECT_TRUE(savedOn) << "not saved at once";
    EXPECT_TRUE(off) << "still above after the second click";
    EXPECT_EQ(ReadJson(home.SettingsDir() / "settings.json").value("alwaysOnTop", true), false);
}

// While the picker runs the window's events are still serviced: closing the window (Alt+F4 in
// openbox) ends the picker and quits normally.
TEST_F(WindowManager, ClosingTheWindowWhileThePickerRunsEndsBothAndQuits) {
    const std::optional<int> exit =
        Interact(home, Merge(Env(), FakeZenity(home, "/never", 60)), [&](Process&, const std::string& window) {
            ClickAt(window, kGearX, kGearY);
            std::this_thread::sleep_for(300ms);
            ClickAt(window, kBrowseX, kBrowseY);
            Eventually([&] { return std::filesystem::exists(home.Root() / "zenity.args"); });
            std::this_thread::sleep_for(300ms);
            Tap("alt+F4");
        }, 5s);
    EXPECT_EQ(exit, 0) << "did not quit while the picker ran";
    EXPECT_TRUE(std::filesystem::exists(home.Root() / "zenity.args")) << "the picker never ran";
    EXPECT_NE(ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", ""), "/never");
    EXPECT_FALSE(AnyProcessRuns((home.Root() / "bin" / "zenity").string())) << "picker left running";
}

TEST_F(WindowManager, CtrlMMinimises) {
    bool iconic = false;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        std::this_thread::sleep_for(300ms);
        Tap("ctrl+m");
        iconic = Eventually([&] { return NetWmState(window).find("Iconic") != std::string::npos; });
        Xdo({"windowactivate", "--sync", window});
        std::this_thread::sleep_for(200ms);
        Tap("ctrl+q");
    });
    EXPECT_TRUE(iconic);
}

TEST_F(WindowManager, WindowNeverShrinksBelowItsMinimum) {
    Geometry g;
    Interact(home, Env(), [&](Process&, const std::string& window) {
        const Geometry before = GeometryOf(window);
        Xdo({"windowsize", "--sync", window, "100", "80"});
        // Until the size has answered the request (or a window manager that ignores it entirely
        // has had 5 s to show that).
        Eventually([&] {
            g = GeometryOf(window);
            return g.w != before.w || g.h != before.h;
        });
        Tap("ctrl+q");
    });
    EXPECT_GE(g.w, 360);
    EXPECT_GE(g.h, 210);
}

// ---------------------------------------------------------------------------------------------
// Sound: the private PulseAudio server of scripts/pulse-server runs; its default sink is
// wavepluck_stereo44 (44.1 kHz stereo).

class Sound : public Shell {
protected:
    EnvChanges Env() const { return {}; }  // the server of the rig

    std::unique_ptr<Process> PlayTone() { return e2e::PlayTone(home); }
    std::unique_ptr<Process> tone_;  // a tone started during a shot, stopped with the test

    // A server stopped for seconds comes back with its sinks' timing upset (dropouts for a while):
    // a test that froze it leaves a fresh one to the next.
    struct RenewedServer {
        ~RenewedServer() {
            Server("thaw");
            Server("stop");
            Server("start");
        }
    };

    static void Server(const char* what) {
        const char* ctl = std::getenv("WAVEPLUCK_PULSE_CTL");
        const char* dir = std::getenv("WAVEPLUCK_PULSE_DIR");
        ASSERT_TRUE(ctl && dir) << "run under scripts/pulse-server";
        ASSERT_EQ(RunTool({ctl, what, dir}, {}, 20s).exitCode, 0) << "pulse-server " << what;
    }
};

// Rows of one lane (top, bottom) in which the envelope shows near the right edge.
int EnvelopeRows(const Image& image, int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) rows += Count(image, {900, y, 1080, y + 1}, Envelope) > 20 ? 1 : 0;
    return rows;
}

TEST_F(Sound, ToneShowsInBothLanesWhileLive) {
    const std::unique_ptr<Process> tone = PlayTone();
    const Shot shot = Screenshot(home, Env(), "2");
    ASSERT_EQ(shot.exit, 0) << ReadFile(home.Root() / "stderr.txt");
    ASSERT_TRUE(shot.image);
    const Image& image = *shot.image;
    // Half scale fills about half of each lane's height around its centre line.
    EXPECT_GT(EnvelopeRows(image, 76, 234), 40);
    EXPECT_GT(EnvelopeRows(image, 236, 392), 40);
    // Capturing: the red LIVE badge, and no red error text after it.
    EXPECT_GT(Count(image, kBadge, AlertRed), 20);
    EXPECT_LT(Count(image, kSecondLineAfterBadge, AlertRed), 5);
}

TEST_F(Sound, SpaceShowsThePausedBadge) {
    const std::unique_ptr<Process> tone = PlayTone();
    const Shot shot = Screenshot(home, Env(), "3", [](const std::string& window) {
        PointAtTopBar(window);
        std::this_thread::sleep_for(300ms);
        Tap("space");
    });
    ASSERT_EQ(shot.exit, 0);
    ASSERT_TRUE(shot.image);
    EXPECT_GT(Count(*shot.image, kBadge, Amber), 20);
    EXPECT_EQ(Count(*shot.image, kBadge, AlertRed), 0);
    // Frozen, the tone is still there to select.
    EXPECT_GT(EnvelopeRows(*shot.image, 76, 234), 40);
}

// A sound server that accepts connections but never answers (stopped with SIGSTOP) once held the
// window for 2 s per start attempt, one after the other: Ctrl+Q took seconds. It quits promptly,
// whatever the server does.
TEST_F(Sound, FrozenServerNeverHoldsUpTheQuit) {
    Server("freeze");
    // (A just started server still settles for a second or two; the test after this one restarts
    // it anyway.)
    const RenewedServer renew;
    Process program(ProgramArgv(), Merge(home.Env(), Env()), home.Root() / "stderr.txt");
    const std::optional<std::string> window = WaitForWindow(program);
    ASSERT_TRUE(window) << "no window; stderr: " << ReadFile(home.Root() / "stderr.txt");
    // Into the second attempt: the first gave up after 2 s.
    std::this_thread::sleep_for(3s);
    PointAtTopBar(*window);
    Tap("ctrl+q");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Wait(10s), 0) << "did not quit";
    // A quit held by a start attempt waits out its 2 s timeout; a loaded machine's quit takes a
    // small part of that: 1.5 s tells them apart.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(took, 1.5) << "the quit took " << took << " s";
    EXPECT_TRUE(std::filesystem::exists(home.SettingsDir() / "settings.json"));
}

// A server that stops answering (frozen) leaves the capture running by its own word: after a
// second without a block the top bar says that no sound arrives and the ruler's "now" is no longer
// red; once the server runs again the window is live by itself. A server that goes away for
// seconds and comes back leaves time nothing was recorded in: it is marked as a gap.
TEST_F(Sound, FrozenServerIsNotCalledLiveAndAnOutageIsAGap) {
    const std::unique_ptr<Process> tone = PlayTone();
    const RenewedServer renew;
    constexpr Box kNow{1040, 398, 1090, 422};
    const Shot frozen = Screenshot(home, Env(), "5", [](const std::string&) {
        std::this_thread::sleep_for(1500ms);
        Server("freeze");
    });
    ASSERT_EQ(frozen.exit, 0) << ReadFile(home.Root() / "stderr.txt");
    ASSERT_TRUE(frozen.image);
    EXPECT_GT(Count(*frozen.image, kBadge, Amber), 20) << "no \"No sound arriving\"";
    EXPECT_LT(Count(*frozen.image, kBadge, AlertRed), 5) << "still LIVE";
    EXPECT_LT(Count(*frozen.image, kNow, AlertRed), 5) << "a red \"now\"";

    Server("thaw");
    Server("stop");
    Server("start");
    // Frozen and let go within the shot: live again by itself.
    const std::unique_ptr<Process> again = PlayTone();
    const Shot thawed = Screenshot(home, Env(), "7", [](const std::string&) {
        std::this_thread::sleep_for(2000ms);
        Server("freeze");
        std::this_thread::sleep_for(2000ms);
        Server("thaw");
    });
    ASSERT_EQ(thawed.exit, 0);
    ASSERT_TRUE(thawed.image);
    EXPECT_GT(Count(*thawed.image, kBadge, AlertRed), 20) << "not LIVE again";
    EXPECT_GT(Count(*thawed.image, kNow, AlertRed), 5);

    // Gone for 2.5 s: the capture is restarted once the server answers again (its retries come 2 s
    // apart), and the time between is a marked gap (dashed red across the lanes, with its length).
    const Shot outage = Screenshot(home, Env(), "11", [this](const std::string&) {
        std::this_thread::sleep_for(2000ms);
        Server("stop");
        std::this_thread::sleep_for(2500ms);
        Server("start");
        tone_ = PlayTone();
    });
    ASSERT_EQ(outage.exit, 0);
    ASSERT_TRUE(outage.image);
    EXPECT_GT(Count(*outage.image, kBadge, AlertRed), 20) << "not LIVE again";
    EXPECT_GT(Count(*outage.image, {20, 80, 1080, 390}, AlertRed), 40) << "no gap marked";
}

TEST_F(Sound, MissingServerIsReportedAndCaptureStartsWhenItComes) {
    Server("stop");
    const Shot down = Screenshot(home, Env(), "1");
    ASSERT_EQ(down.exit, 0);
    ASSERT_TRUE(down.image);
    EXPECT_GT(Count(*down.image, kSecondLineAfterBadge, AlertRed), 50) << "no error line";
    EXPECT_TRUE(Near(down.image->At(22, 36), {46, 56, 74}, 6)) << "the pause button claims a recording";

    // The server comes up 0.5 s in, and the program's next attempt (2 s after the last) finds it:
    // capturing by about 3 s. The shot at 10 s leaves room for a slow start of either on a loaded
    // machine.
    const Shot up = Screenshot(home, Env(), "10", [](const std::string&) {
        std::this_thread::sleep_for(500ms);
        Server("start");
    });
    ASSERT_EQ(up.exit, 0);
    ASSERT_TRUE(up.image);
    EXPECT_LT(Count(*up.image, kSecondLineAfterBadge, AlertRed), 5) << "still reports an error";
    EXPECT_GT(Count(*up.image, kBadge, AlertRed), 20) << "no LIVE badge";
}

// The bench's own view of the program's window: its pixels as the X server holds them (what the
// user sees), the damage reports on it (what each frame put on screen) and an expose of all of it.
class WindowReader {
public:
    explicit WindowReader(const std::string& window)
        : display_(XOpenDisplay(nullptr)), window_(std::strtoul(window.c_str(), nullptr, 10)) {
        int error = 0;
        if (display_ != nullptr && XDamageQueryExtension(display_, &damageEvent_, &error)) {
            damage_ = XDamageCreate(display_, window_, XDamageReportRawRectangles);
            XSync(display_, False);
        }
    }
    ~WindowReader() {
        if (display_ == nullptr) return;
        if (damage_ != 0) XDamageDestroy(display_, damage_);
        XCloseDisplay(display_);
    }
    bool Ready() const { return damage_ != 0; }

    std::optional<Image> Pixels() {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, window_, &a)) return std::nullopt;
        XImage* x = XGetImage(display_, window_, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (x == nullptr) return std::nullopt;
        Image image{a.width, a.height, std::vector<uint8_t>(static_cast<size_t>(a.width) * a.height * 3)};
        for (int y = 0; y < a.height; ++y)
            for (int c = 0; c < a.width; ++c) {
                const unsigned long px = XGetPixel(x, c, y);
                uint8_t* out = &image.rgb[(static_cast<size_t>(y) * a.width + c) * 3];
                out[0] = Channel(px, x->red_mask), out[1] = Channel(px, x->green_mask), out[2] = Channel(px, x->blue_mask);
            }
        XDestroyImage(x);
        return image;
    }
    // The window's pixels once two looks `apart` from each other agree; nothing when they never
    // did within `timeout`.
    std::optional<Image> Settled(std::chrono::milliseconds apart, std::chrono::milliseconds timeout) {
        std::optional<Image> last = Pixels(), now;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(apart);
            now = Pixels();
            if (now && last && now->rgb == last->rgb) return now;
            last = now;
        }
        return std::nullopt;
    }

    // Damage reports so far, and how many of them covered less than the whole window.
    void CountReports(int& all, int& parts) {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != damageEvent_ + XDamageNotify) continue;
            const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
            ++all;
            parts += d.area.width < d.geometry.width || d.area.height < d.geometry.height;
        }
    }

    // Covers the window with another one and takes it away: the window's contents are lost and
    // the program is asked to paint them again.
    void ExposeAll() {
        XWindowAttributes a{};
        Window child = 0;
        int x = 0, y = 0;
        XGetWindowAttributes(display_, window_, &a);
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xff00ff;
        const Window cover = XCreateWindow(display_, DefaultRootWindow(display_), x, y, a.width, a.height, 0,
                                           CopyFromParent, InputOutput, CopyFromParent,
                                           CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, cover);
        XSync(display_, False);
        std::this_thread::sleep_for(300ms);
        XDestroyWindow(display_, cover);
        XSync(display_, False);
    }

private:
    static uint8_t Channel(unsigned long px, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && ((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<uint8_t>(max == 0 ? 0 : ((px & mask) >> shift) * 255 / max);
    }

    Display* display_;
    Window window_;
    int damageEvent_ = 0;
    Damage damage_ = 0;
};

// Pixels that differ between two pictures of one size, and the box around them.
std::string Differences(const Image& a, const Image& b, int& count) {
    count = 0;
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!(a.At(x, y) == b.At(x, y))) {
                ++count;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    return std::to_string(count) + " pixels differ, within x " + std::to_string(x0) + "-" + std::to_string(x1) +
           ", y " + std::to_string(y0) + "-" + std::to_string(y1);
}

// Frames paint and put on screen only what changed since the frame before. Whatever a run of such
// frames leaves in the window must be what painting it whole gives: a live 2-minute view (the
// meters fall in every frame, the newest column changes between the scroll's steps), the pointer
// over the waveform and a button, then paused; an expose, which is painted whole, must then
// change no pixel.
TEST_F(Sound, WindowPaintedInPartsEqualsItsWholeRepaint) {
    WriteFile(home.SettingsDir() / "settings.json", R"({"bufferSeconds": 150, "viewSeconds": 120})");
    // Quarter-second bursts, each fading, so the columns and the meters keep changing.
    const std::filesystem::path raw = home.Root() / "bursts.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        constexpr int kRate = 44100;
        for (int i = 0; i < kRate * 30; ++i) {
            const double fade = 1.0 - std::fmod(i / (kRate / 4.0), 1.0);
            const float v = static_cast<float>(0.8 * fade * std::sin(2.0 * M_PI * 330.0 * i / kRate));
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    auto bursts = std::make_unique<Process>(
        std::vector<std::string>{"pacat", "-p", "--format=float32le", "--rate=44100", "--channels=2",
                                 "--latency-msec=20", raw.string()},
        EnvChanges{}, home.Root() / "pacat.txt");

    Process program(ProgramArgv(), Merge(home.Env(), Env()), home.Root() / "stderr.txt");
    const std::optional<std::string> window = WaitForWindow(program);
    ASSERT_TRUE(window) << ReadFile(home.Root() / "stderr.txt");
    WindowReader reader(*window);
    ASSERT_TRUE(reader.Ready()) << "no DAMAGE extension";

    for (int x = 300; x <= 900; x += 100) {
        PointerTo(*window, x, kWaveY);
        std::this_thread::sleep_for(250ms);
    }
    PointerTo(*window, kPinX, kPinY);  // a button lit while the pointer is over it
    std::this_thread::sleep_for(300ms);
    PointerTo(*window, 640, kWaveY);
    std::this_thread::sleep_for(300ms);
    int reports = 0, parts = 0;
    reader.CountReports(reports, parts);
    Hold("space");
    bursts.reset();  // silence: the meters come to rest

    const std::optional<Image> painted = reader.Settled(800ms, 20s);
    ASSERT_TRUE(painted) << "the picture never came to rest";
    EXPECT_GT(Count(*painted, kBadge, Amber), 20) << "not paused";
    EXPECT_GT(Count(*painted, {1000, 76, 1080, 392}, Envelope), 500) << "no waveform";  // seconds of 2 minutes
    // Frames were put on screen in parts here, not as whole windows (else this shows nothing).
    // Debian 12's Mesa (22) shows a part as a part; later Mesa (25 in Debian 13) shows the whole
    // buffer at each partial copy, so there the program swaps whole frames.
    const int debian = std::atoi(ReadFile("/etc/debian_version").c_str());
    if (debian <= 12) {
        EXPECT_GT(parts, reports / 2) << reports << " reports";
    } else {
        EXPECT_EQ(parts, 0) << reports << " reports: frames shown in parts where each part costs a whole window";
    }

    reader.ExposeAll();
    const std::optional<Image> repainted = reader.Settled(800ms, 20s);
    ASSERT_TRUE(repainted) << "the picture never came to rest after the expose";
    EXPECT_EQ(Count(*repainted, {0, 0, repainted->width, repainted->height},
                    [](Rgb c) { return c == Rgb{255, 0, 255}; }),
              0)
        << "the expose was not painted";
    ASSERT_EQ(painted->width, repainted->width);
    ASSERT_EQ(painted->height, repainted->height);
    int differing = 0;
    const std::string where = Differences(*painted, *repainted, differing);
    EXPECT_EQ(differing, 0) << where;
}

// What the tool is for: a tone is playing, the user pauses with Space, selects the last second
// and drags it onto another program. That program receives a 24-bit stereo WAV file named after
// the time, holding the tone at the level it was played, and the status bar reports the drop.
TEST_F(Sound, PausedToneDraggedOntoAnotherProgramArrivesAsA24BitWav) {
    const std::unique_ptr<Process> tone = PlayTone();
    const DropTarget target(home);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(target.ready); }));

    // The shot comes after the drop, while its toast shows.
    const Shot shot = Screenshot(home, Env(), "16", [&](const std::string& window) {
        const auto dropAt = DropTimeForShotIn(16s);
        std::this_thread::sleep_for(2500ms);  // the tone fills the newest seconds of the history
        PointAtTopBar(window);
        Tap("space");
        std::this_thread::sleep_for(300ms);
        SelectAndDragOut(window, target, 880, 1060, dropAt);  // about the last second of a 6 s view
        PointAtTopBar(window);
    });
    ASSERT_EQ(shot.exit, 0);
    ASSERT_TRUE(shot.image);
    EXPECT_NE(ReadFile(target.log).find("finished success=1"), std::string::npos) << ReadFile(target.log);
    EXPECT_GT(ToastGreen(*shot.image), 30) << "no \"Dropped\" toast";

    const std::vector<std::filesystem::path> wavs = FilesIn(home.Root() / "home" / "Music" / "Wavepluck");
    ASSERT_EQ(wavs.size(), 1u);
    const std::string name = wavs[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Wavepluck \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.wav)"))) << name;
    // The target was handed exactly this file (its name percent-encoded in the URI).
    std::string encoded = name;
    for (size_t at = encoded.find(' '); at != std::string::npos; at = encoded.find(' ', at)) encoded.replace(at, 1, "%20");
    EXPECT_NE(ReadFile(target.data).find("file://"), std::string::npos);
    EXPECT_NE(ReadFile(target.data).find(encoded), std::string::npos) << ReadFile(target.data);

    const Wav24 wav = ReadWav24(wavs[0]);
    EXPECT_EQ(wav.format, 1) << "PCM";
    EXPECT_EQ(wav.channels, 2) << "stereo";
    EXPECT_EQ(wav.rate, 44100) << "the sink's rate";
    EXPECT_EQ(wav.bits, 24) << "24-bit";
    const size_t frames = wav.frames;
    ASSERT_GT(frames, 44100u / 2) << "about a second was selected";
    ASSERT_EQ(wav.samples.size(), 2 * frames);

    // The tone: half scale (-6.02 dBFS) on both sides, 440 Hz.
    double peak = 0;
    int crossings = 0;
    for (size_t f = 0; f < frames; ++f) {
        peak = std::max(peak, std::fabs(wav.At(f, 0)));
        EXPECT_EQ(wav.At(f, 0), wav.At(f, 1)) << "frame " << f;
        if (f > 0 && (wav.At(f - 1, 0) < 0) != (wav.At(f, 0) < 0)) ++crossings;
        if (HasFailure()) break;
    }
    EXPECT_NEAR(20 * std::log10(peak), -6.02, 0.05);
    const double seconds = static_cast<double>(frames) / 44100.0;
    EXPECT_NEAR(crossings / seconds / 2, 440.0, 10.0);
}

// ---------------------------------------------------------------------------------------------
// The clipboard and the window's life, seen from outside (Shell: a bare X server).

constexpr int kFolderFieldX = 400;  // inside the settings' save-folder field, left of Browse

// Opens the settings with the cog and puts the keyboard into the save-folder field.
void OpenFolderField(const std::string& window) {
    ClickAt(window, kGearX, kGearY);
    std::this_thread::sleep_for(300ms);
    ClickAt(window, kFolderFieldX, kBrowseY);
    std::this_thread::sleep_for(200ms);
}

// Taps the keys one after another at a typing pace: Dear ImGui 1.86's text field takes one editing
// key per frame, and the key latch holds Control down for a frame after a Control shortcut.
void Type(std::initializer_list<std::function<void()>> presses) {
    for (const auto& press : presses) {
        press();
        std::this_thread::sleep_for(150ms);
    }
}

// What another program pastes from CLIPBOARD as text; nothing when no owner answers within 3 s.
std::optional<std::string> PastedText() {
    const ToolResult r = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, {}, 3s);
    if (r.exitCode != 0) return std::nullopt;
    return r.out;
}

// Selects a stretch of the upper lane with the mouse and copies it with Ctrl+C: the program then
// owns CLIPBOARD with a new WAV file. Its text form, as another program reads it (empty when the
// copy did not happen).
std::string SelectAndCopy(const std::string& window) {
    PointerTo(window, 340, kWaveY);
    std::this_thread::sleep_for(200ms);
    Xdo({"mousedown", "1"});
    for (int x = 400; x <= 700; x += 60) PointerTo(window, x, kWaveY);
    Xdo({"mouseup", "1"});
    PointAtTopBar(window);
    std::this_thread::sleep_for(200ms);
    Tap("ctrl+c");
    std::string text;
    Eventually([&] {
        text = PastedText().value_or("");
        return text.find(".wav") != std::string::npos;
    }, 10s);
    return text.find(".wav") != std::string::npos ? text : "";
}

struct PasteCase {
    const char* name;
    std::function<void()> press;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class ShellPaste : public Shell, public ::testing::WithParamInterface<PasteCase> {};

// A paste of our own copy is answered from what the program holds: the field gets the file's
// path, and the window keeps answering (a paste once waited for good for an answer that only the
// waiting thread could give).
TEST_P(ShellPaste, OurOwnCopyPastedIntoTheFolderFieldArrivesAndTheWindowStaysAlive) {
    std::string copied;
    bool pasted = false;
    const std::optional<int> exit = Interact(home, Env(), [&](Process&, const std::string& window) {
        copied = SelectAndCopy(window);
        ASSERT_FALSE(copied.empty()) << "Ctrl+C put nothing on the clipboard";
        OpenFolderField(window);
        Type({[] { Tap("ctrl+a"); }, GetParam().press, [] { Tap("Return"); }});
        pasted = Eventually(
            [&] { return ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", "") == copied; });
        Tap("Escape");
        std::this_thread::sleep_for(200ms);
        Tap("ctrl+q");
    });
    EXPECT_EQ(exit, 0) << "the window did not quit after the paste";
    EXPECT_TRUE(pasted) << "the field did not get the copied text";
    // The plain text of a copied file is its path, with no line break a terminal would run.
    EXPECT_EQ(copied.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(copied.rfind((home.Root() / "home" / "Music" / "Wavepluck").string() + "/", 0), 0u) << copied;
    EXPECT_EQ(ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", ""), copied);
}

INSTANTIATE_TEST_SUITE_P(Keys, ShellPaste,
                         ::testing::Values(PasteCase{"CtrlV", [] { Tap("ctrl+v"); }},
                                           PasteCase{"ShiftInsert", [] { Hold("shift+Insert"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program's text is read with a bounded wait (it answers on its own), and a text copied in
// the field is offered to other programs by ours.
TEST_F(Shell, FolderFieldPastesAnotherProgramsTextAndCopiesItsOwn) {
    const std::string other = "/srv/Other Takes \xC3\xBC";
    WriteFile(home.Root() / "other.txt", other);
    Process xclip({"xclip", "-quiet", "-selection", "clipboard", "-i", (home.Root() / "other.txt").string()}, {},
                  home.Root() / "xclip.txt");
    ASSERT_TRUE(Eventually([] { return PastedText().has_value(); })) << "xclip did not take the clipboard";

    std::optional<std::string> copiedBack;
    bool tookOver = false;
    const std::optional<int> exit = Interact(home, Env(), [&](Process&, const std::string& window) {
        OpenFolderField(window);
        Type({[] { Tap("ctrl+a"); }, [] { Tap("ctrl+v"); }});
        Type({[] { Tap("ctrl+a"); }, [] { Tap("ctrl+c"); }, [] { Tap("Return"); }});
        // Our copy took the clipboard from xclip, which then ends.
        tookOver = Eventually([&] { return !xclip.Running(); });
        copiedBack = PastedText();
        Tap("Escape");
        std::this_thread::sleep_for(200ms);
        Tap("ctrl+q");
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", ""), other);
    EXPECT_TRUE(tookOver) << "the field's copy did not take the clipboard";
    EXPECT_EQ(copiedBack, other) << "the field's copy is not what other programs paste";
}

// An owner that never answers (a hung program) costs a paste a moment, not the window: the paste
// gives nothing and Ctrl+Q still quits.
TEST_F(Shell, PasteFromAnOwnerThatNeverAnswersGivesUpAndTheWindowStaysAlive) {
    const std::filesystem::path ready = home.Root() / "mute.ready";
    Process mute({CLIPBOARD_PEER_EXE, "mute", "--ready", ready.string()}, {}, home.Root() / "mute.txt");
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(ready); })) << "the mute owner did not start";

    const std::optional<int> exit = Interact(home, Env(), [&](Process&, const std::string& window) {
        OpenFolderField(window);
        Type({[] { Tap("ctrl+a"); }, [] { Tap("ctrl+v"); }});
        Tap("Escape");
        std::this_thread::sleep_for(200ms);
        Tap("ctrl+q");
    });
    EXPECT_EQ(exit, 0) << "the window did not quit after the paste";
    EXPECT_TRUE(mute.Running());
    EXPECT_EQ(ReadJson(home.SettingsDir() / "settings.json").value("saveFolder", ""),
              (home.Root() / "home" / "Music" / "Wavepluck").string());
}

// Counts in the stream tool's report ("answers A refused R pings P pongs Q slowest MS").
std::map<std::string, long> StreamCounts(const std::string& report) {
    std::map<std::string, long> counts;
    std::istringstream in(report);
    std::string name;
    long value = 0;
    while (in >> name >> value) counts[name] = value;
    return counts;
}

// A reader that asks for the clipboard without pause, never waiting for the answers (a clipboard
// manager polling, a script), is answered a few requests per frame: the window still answers its
// window manager's pings, and Ctrl+Q quits while the stream goes on.
TEST_F(Shell, AReaderAskingWithoutPauseLeavesTheWindowAnswering) {
    std::string report;
    std::optional<int> quitUnderStream;
    const std::optional<int> exit = Interact(home, Env(), [&](Process& program, const std::string& window) {
        ASSERT_FALSE(SelectAndCopy(window).empty()) << "Ctrl+C put nothing on the clipboard";
        const std::vector<std::string> stream = {CLIPBOARD_PEER_EXE, "stream", "--window", window,
                                                 "--outstanding", "100000", "--seconds"};
        std::vector<std::string> measured = stream;
        measured.push_back("4");
        report = RunTool(measured, {}, 60s).out;

        std::vector<std::string> endless = stream;
        endless.push_back("120");
        Process streaming(endless, {}, home.Root() / "stream.txt");
        std::this_thread::sleep_for(500ms);
        PointAtTopBar(window);
        Tap("ctrl+q");
        quitUnderStream = program.Wait(10s);
    });
    EXPECT_EQ(quitUnderStream, 0) << "Ctrl+Q did not quit while the reader streamed";
    EXPECT_EQ(exit, 0);
    const std::map<std::string, long> counts = StreamCounts(report);
    ASSERT_EQ(counts.size(), 5u) << report;
    // One ping every 200 ms for 4 s; each is answered within a frame or two when the window is alive.
    EXPECT_GE(counts.at("pings"), 10) << report;
    EXPECT_GE(counts.at("pongs"), counts.at("pings") / 2) << report;
    // The reader is served all the while.
    EXPECT_GT(counts.at("answers"), 50) << report;
    EXPECT_EQ(counts.at("refused"), 0) << report;
}

// `xdotool windowclose` destroys the window from outside: the program quits as on Ctrl+Q, writes
// its settings and window frame, and reports no error.
TEST_F(Shell, WindowDestroyedFromOutsideQuitsAndSavesSettingsAndWindowFrame) {
    const std::optional<int> exit = Interact(home, Env(), [](Process&, const std::string& window) {
        std::this_thread::sleep_for(300ms);
        Xdo({"windowclose", window});
    });
    EXPECT_EQ(exit, 0) << ReadFile(home.Root() / "stderr.txt");
    EXPECT_EQ(ReadFile(home.Root() / "stderr.txt").find("X Error"), std::string::npos)
        << ReadFile(home.Root() / "stderr.txt");
    EXPECT_TRUE(ReadJson(home.SettingsDir() / "settings.json").contains("bufferSeconds"));
    const nlohmann::json frame = ReadJson(home.SettingsDir() / "window.json");
    EXPECT_EQ(frame.value("width", 0), kW);
    EXPECT_EQ(frame.value("height", 0), kH);
}

// A window manager's work area, announced on the root window the way EWMH managers do (the root
// stands in for the manager's check window); taken back at the end, as the X server keeps it.
class AnnouncedWorkArea {
public:
    AnnouncedWorkArea(long x, long y, long width, long height) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        const char* names[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP"};
        XInternAtoms(display_, const_cast<char**>(names), 4, False, atoms_);
        const long area[] = {x, y, width, height};
        const long desktop = 0;
        XChangeProperty(display_, root, atoms_[0], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&root), 1);
        XChangeProperty(display_, root, atoms_[1], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&atoms_[2]), 2);
        XChangeProperty(display_, root, atoms_[2], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(area), 4);
        XChangeProperty(display_, root, atoms_[3], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&desktop), 1);
        XSync(display_, False);
    }
    ~AnnouncedWorkArea() {
        if (!display_) return;
        for (const Atom atom : atoms_) XDeleteProperty(display_, DefaultRootWindow(display_), atom);
        XCloseDisplay(display_);
    }
    bool Announced() const { return display_ != nullptr; }

private:
    Display* display_;
    Atom atoms_[4] = {};
};

// With no frame remembered, the default size (1100 x 460) is fitted to the work area like any
// frame: a 1024 x 768 screen with a 30 px panel gets a window 1024 wide, centred below the panel.
TEST_F(Shell, DefaultSizeIsFittedToASmallWorkArea) {
    const AnnouncedWorkArea area(0, 30, 1024, 738);
    ASSERT_TRUE(area.Announced());
    Geometry opened;
    const std::optional<int> exit = Interact(home, Env(), [&](Process&, const std::string& window) {
        opened = GeometryOf(window);
        PointAtTopBar(window);
        std::this_thread::sleep_for(200ms);
        Tap("ctrl+q");
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(opened.w, 1024);
    EXPECT_EQ(opened.h, kH);
    EXPECT_EQ(opened.x, 0);
    EXPECT_EQ(opened.y, 30 + (738 - kH) / 2);
}

}  // namespace
}  // namespace e2e
