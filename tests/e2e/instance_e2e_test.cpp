// One running instance per user, end to end: `wavepluck --grab` from another process while a tone
// plays, a second start that shows the first one's window, many grabs at once, and what happens
// with nobody to ask, with an instance that is stopped and with one that has no socket. Runs under
// Xvfb with openbox and the private PulseAudio server, whose default sink is wavepluck_stereo44
// (44.1 kHz stereo).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "tests/support/wav_read.h"

namespace e2e {
namespace {

class Grab : public ::testing::Test {
protected:
    // The program, running until the test ends; its window is waited for.
    void StartInstance() { StartInstance(home.Env()); }
    void StartInstance(const EnvChanges& env) {
        program = std::make_unique<Process>(ProgramArgv(), env, home.Root() / "stderr.txt");
        window = WaitForWindow(*program);
        ASSERT_TRUE(window) << ReadFile(home.Root() / "stderr.txt");
    }

    std::filesystem::path Recordings() const { return home.Root() / "home" / "Music" / "Wavepluck"; }

    Home home;
    std::unique_ptr<Process> program;
    std::optional<std::string> window;
};

// Asks with --grab through a pipe for stdout (RunTool), the exit code with it.
ToolResult GrabCommand(const Home& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv = ProgramArgv();
    argv.push_back("--grab");
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, home.Env(), 30s);
}

// What the command is for: a tone plays, the window is somewhere behind others, and another
// process asks for the last two seconds. The file holds exactly two seconds of the tone at the
// sink's rate; its path is printed and put on the clipboard. A socket left behind by a killed
// instance stands in the way at the start and is replaced.
TEST_F(Grab, TwoSecondsOfAPlayingToneArriveAsAFileWhosePathIsPrintedAndCopied) {
    {
        const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, (home.Root() / "runtime" / "wavepluck.sock").c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::close(dead);
    }
    const std::unique_ptr<Process> tone = PlayTone(home);
    StartInstance();
    std::this_thread::sleep_for(3s);  // the tone fills the newest seconds of the history

    const ToolResult grab = GrabCommand(home, {"2"});
    ASSERT_EQ(grab.exitCode, 0) << grab.out;
    ASSERT_FALSE(grab.out.empty());
    ASSERT_EQ(grab.out.back(), '\n');
    const std::filesystem::path file = grab.out.substr(0, grab.out.size() - 1);
    EXPECT_EQ(file.parent_path(), Recordings());

    const Wav24 w = ReadWav24(file);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100) << "the sink's rate";
    EXPECT_EQ(w.bits, 24);
    ASSERT_EQ(w.frames, 2u * 44100u) << "exactly two seconds";
    double peak = 0;
    int crossings = 0;
    for (size_t f = 0; f < w.frames; ++f) {
        peak = std::max(peak, std::fabs(w.At(f, 0)));
        if (f > 0 && (w.At(f - 1, 0) < 0) != (w.At(f, 0) < 0)) ++crossings;
    }
    EXPECT_NEAR(20 * std::log10(peak), -6.02, 0.1) << "not the tone";
    // 440 Hz, or a little less where a loaded machine let the player's stream run dry for a moment.
    const double hz = crossings / 2.0 / 2.0;
    EXPECT_GT(hz, 300.0);
    EXPECT_LT(hz, 450.0);

    const ToolResult pasted = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"});
    EXPECT_EQ(pasted.exitCode, 0);
    std::string encoded = file.filename().string();
    for (size_t at = encoded.find(' '); at != std::string::npos; at = encoded.find(' ', at)) encoded.replace(at, 1, "%20");
    EXPECT_NE(pasted.out.find(encoded), std::string::npos) << pasted.out;
}

// A grab that is not what was asked still writes what there is, and says how it differs beside
// the path: shortened to the history (the default two minutes here), or ending long ago because no sound has arrived
// since (a frozen server). The path stays alone on stdout, as scripts read it.
TEST_F(Grab, AShortenedOrOldGrabSaysSoBesideItsPath) {
    const std::unique_ptr<Process> tone = PlayTone(home);
    StartInstance();
    std::this_thread::sleep_for(2s);
    const std::filesystem::path errFile = home.Root() / "grab.err";
    ToolResult grab = RunTool({WAVEPLUCK_EXE, "--grab", "200"}, home.Env(), 30s, errFile);
    ASSERT_EQ(grab.exitCode, 0) << ReadFile(errFile);
    EXPECT_EQ(std::filesystem::path(grab.out.substr(0, grab.out.size() - 1)).parent_path(), Recordings()) << grab.out;
    EXPECT_EQ(ReadFile(errFile), "wavepluck: 120.00 s of 200 asked\n");

    const char* ctl = std::getenv("WAVEPLUCK_PULSE_CTL");
    const char* dir = std::getenv("WAVEPLUCK_PULSE_DIR");
    ASSERT_TRUE(ctl && dir) << "run under scripts/pulse-server";
    ASSERT_EQ(RunTool({ctl, "freeze", dir}, {}, 20s).exitCode, 0);
    std::this_thread::sleep_for(3s);
    grab = RunTool({WAVEPLUCK_EXE, "--grab", "1"}, home.Env(), 30s, errFile);
    RunTool({ctl, "thaw", dir}, {}, 20s);
    RunTool({ctl, "stop", dir}, {}, 20s);  // a server stopped for seconds comes back upset: renewed
    RunTool({ctl, "start", dir}, {}, 20s);
    ASSERT_EQ(grab.exitCode, 0) << ReadFile(errFile);
    const std::string said = ReadFile(errFile);
    EXPECT_EQ(said.rfind("wavepluck: 1.00 s, ending ", 0), 0u) << said;
    EXPECT_NE(said.find(" s ago: no sound arrived since\n"), std::string::npos) << said;
}

// Minutes of history, not seconds: with a history of 40 s a grab of 35 s holds all 35 s of what
// played, in order and without a gap. A tone that steps up every second tells each second's place.
TEST_F(Grab, ThirtyFiveSecondsOfAFortySecondHistoryArriveWholeAndInOrder) {
    std::filesystem::create_directories(home.SettingsDir());
    std::ofstream(home.SettingsDir() / "settings.json") << R"({"bufferSeconds": 40})";
    constexpr int kRate = 44100;
    constexpr int kSteps = 45;
    auto hz = [](int step) { return 200.0 + 40.0 * step; };
    const std::filesystem::path raw = home.Root() / "steps.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        double phase = 0.0;
        for (int i = 0; i < kRate * kSteps; ++i) {
            phase += 2.0 * M_PI * hz(i / kRate) / kRate;
            const float v = 0.5f * static_cast<float>(std::sin(phase));
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    StartInstance();
    Process player({"pacat", "-p", "--format=float32le", "--rate=44100", "--channels=2", "--latency-msec=20",
                    raw.string()},
                   {}, home.Root() / "pacat.txt");
    std::this_thread::sleep_for(std::chrono::seconds(38));
    const ToolResult grab = GrabCommand(home, {"35"});
    ASSERT_EQ(grab.exitCode, 0) << grab.out;
    const Wav24 w = ReadWav24(grab.out.substr(0, grab.out.size() - 1));
    ASSERT_EQ(w.frames, 35u * kRate);
    // The frequency of each half second, from its zero crossings: the steps, one after another.
    std::vector<double> heard;
    for (size_t half = 0; half + 1 < 70; ++half) {
        int crossings = 0;
        const size_t a = half * kRate / 2, b = a + kRate / 2;
        for (size_t f = a + 1; f < b; ++f)
            if ((w.At(f - 1, 0) < 0) != (w.At(f, 0) < 0)) ++crossings;
        heard.push_back(crossings);  // two per period, half a second: crossings = hz
    }
    // Find the first whole step, then every later step must follow at its place.
    int steps = 0;
    int last = -1;
    for (size_t i = 0; i < heard.size(); ++i) {
        const int step = static_cast<int>(std::lround((heard[i] - 200.0) / 40.0));
        if (std::fabs(heard[i] - hz(step)) > 6.0) continue;  // a half second across two steps
        if (last >= 0) {
            EXPECT_LE(step - last, 1) << "a step is missing before " << i / 2.0 << " s";
        }
        if (last >= 0) {
            EXPECT_GE(step, last) << "out of order at " << i / 2.0 << " s";
        }
        if (step != last) ++steps;
        last = step;
    }
    EXPECT_GE(steps, 34) << "not every second of the 35 was heard";
}

TEST_F(Grab, WithNoInstanceItSaysSoAndStartsNothing) {
    Process command({WAVEPLUCK_EXE, "--grab"}, home.Env(), home.Root() / "grab.err");
    EXPECT_EQ(command.Wait(20s), 1);
    EXPECT_EQ(ReadFile(home.Root() / "grab.err"), "Wavepluck is not running\n");
    EXPECT_FALSE(std::filesystem::exists(home.SettingsDir())) << "a program was started";
    EXPECT_FALSE(std::filesystem::exists(Recordings()));

    Process bad({WAVEPLUCK_EXE, "--grab", "0"}, home.Env(), home.Root() / "bad.err");
    EXPECT_EQ(bad.Wait(20s), 2);
}

// A second start, with the first one minimised: the first one's window comes back and the second
// process ends at once without a window of its own.
TEST_F(Grab, SecondStartShowsTheFirstOnesWindowAndEnds) {
    StartInstance();
    ASSERT_TRUE(Xdo({"windowminimize", "--sync", *window}));
    const auto mapped = [&] {
        return RunTool({"xwininfo", "-id", *window}).out.find("IsViewable") != std::string::npos;
    };
    ASSERT_TRUE(Eventually([&] { return !mapped(); }, 5s)) << "the window manager did not minimise it";

    Process second(ProgramArgv(), home.Env(), home.Root() / "second.err");
    EXPECT_EQ(second.Wait(20s), 0) << ReadFile(home.Root() / "second.err");
    EXPECT_TRUE(Eventually(mapped, 5s)) << "the first window stayed minimised";
    EXPECT_TRUE(program->Running()) << "the first instance ended";
    const ToolResult windows = RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Wavepluck$"});
    EXPECT_EQ(std::count(windows.out.begin(), windows.out.end(), '\n'), 1) << "a second window: " << windows.out;
}

// Twenty commands at once: twenty distinct, complete files, and the window keeps answering
// (it quits on Ctrl+Q right after).
TEST_F(Grab, TwentyAtOnceGiveTwentyCompleteFiles) {
    StartInstance();
    // Until the capture has started (slow on a loaded machine) the history is a silent one at
    // 48 kHz: the grabs below are meant for the sink's own rate.
    ASSERT_TRUE(Eventually(
        [&] {
            const ToolResult r = GrabCommand(home, {"1"});
            return r.exitCode == 0 && !r.out.empty() && ReadWav24(r.out.substr(0, r.out.size() - 1)).rate == 44100;
        },
        20s))
        << "the capture never ran at the sink's rate";
    std::vector<std::future<ToolResult>> grabs;
    for (int i = 0; i < 20; ++i) grabs.push_back(std::async(std::launch::async, [&] { return GrabCommand(home, {"1"}); }));
    std::set<std::string> paths;
    for (auto& g : grabs) {
        const ToolResult r = g.get();
        EXPECT_EQ(r.exitCode, 0) << r.out;
        if (!r.out.empty()) paths.insert(r.out.substr(0, r.out.size() - 1));
    }
    EXPECT_EQ(paths.size(), 20u);
    for (const std::string& p : paths) {
        EXPECT_EQ(ReadWav24(p).frames, 44100u) << p;
    }

    ASSERT_TRUE(PointerTo(*window, 400, 8));
    std::this_thread::sleep_for(100ms);
    Xdo({"key", "ctrl+q"});
    EXPECT_EQ(program->Wait(10s), 0) << "the window stopped answering";
}

// A stopped instance (SIGSTOP) takes no connection once its backlog is full: `--grab` and a second
// start still end when their patience (20 s and 5 s) is over, and say it does not answer.
TEST_F(Grab, AStoppedInstanceIsNotAnsweringOnceThePatienceIsOver) {
    StartInstance();
    ASSERT_EQ(::kill(program->Pid(), SIGSTOP), 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (home.Root() / "runtime" / "wavepluck.sock").c_str(), sizeof a.sun_path - 1);
    std::vector<int> queued;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    EXPECT_FALSE(queued.empty()) << "no socket to fill";

    const auto started = std::chrono::steady_clock::now();
    const auto waitUntil = [&](Process& p, std::chrono::milliseconds bound) {
        return p.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(bound - (std::chrono::steady_clock::now() - started)));
    };
    Process grab({WAVEPLUCK_EXE, "--grab"}, home.Env(), home.Root() / "grab.err");
    Process second(ProgramArgv(), home.Env(), home.Root() / "second.err");
    const std::optional<int> secondExit = waitUntil(second, 5s + 1s);
    const std::optional<int> grabExit = waitUntil(grab, 20s + 1s);
    ::kill(program->Pid(), SIGCONT);
    for (const int fd : queued) ::close(fd);

    EXPECT_EQ(secondExit, 1) << "the second start waits past its patience";
    EXPECT_EQ(ReadFile(home.Root() / "second.err"), "Wavepluck is not answering\n");
    EXPECT_EQ(grabExit, 1) << "--grab waits past its patience";
    EXPECT_EQ(ReadFile(home.Root() / "grab.err"), "Wavepluck is not answering\n");
    EXPECT_TRUE(program->Running());
}

// Where no control socket can be made (no runtime folder, and the temporary folder's place taken
// first by another user as a folder, a link or a file; or a runtime path too long for a socket)
// the program runs without one and says why; `--grab` says why it cannot reach it, and a second
// start says that one runs and ends without recording beside it.
TEST_F(Grab, WithoutASocketTheCommandSaysWhyAndASecondStartIsRefused) {
    const std::filesystem::path tmp = home.Root() / "tmp";
    const std::filesystem::path planted = tmp / ("wavepluck-" + std::to_string(::geteuid()));
    const std::filesystem::path longRuntime = home.Root() / std::string(100, 'r');
    const std::filesystem::path ours = home.Root() / "ours";
    std::filesystem::create_directories(ours);
    std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(longRuntime);
    std::filesystem::permissions(longRuntime, std::filesystem::perms::owner_all);
    const std::string notPrivate = planted.string() + " is not a private folder of this user";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::optional<std::string> runtime;
        std::string problem;
    };
    const Case cases[] = {
        {"another user's folder",
         [&] {
             std::filesystem::create_directories(planted);
             // Without root to hand it over, a folder of ours open to others stands in.
             if (::geteuid() != 0 || ::chown(planted.c_str(), 65534, 65534) != 0) ::chmod(planted.c_str(), 0755);
         },
         std::nullopt, notPrivate},
        {"a link", [&] { std::filesystem::create_directory_symlink(ours, planted); }, std::nullopt, notPrivate},
        {"a file", [&] { WriteFile(planted, "planted"); }, std::nullopt, notPrivate},
        {"a path too long", [] {}, longRuntime.string(), (longRuntime / "wavepluck.sock").string() + ": path too long for a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        c.plant();
        const EnvChanges env = Merge(home.Env(), {{"XDG_RUNTIME_DIR", c.runtime}, {"TMPDIR", tmp.string()}});
        StartInstance(env);
        if (!window) return;
        EXPECT_NE(ReadFile(home.Root() / "stderr.txt").find(c.problem), std::string::npos)
            << ReadFile(home.Root() / "stderr.txt");

        Process grab({WAVEPLUCK_EXE, "--grab"}, env, home.Root() / "grab.err");
        EXPECT_EQ(grab.Wait(10s), 1);
        EXPECT_EQ(ReadFile(home.Root() / "grab.err"), "wavepluck: cannot reach a running Wavepluck (" + c.problem + ")\n");
        Process second(ProgramArgv(), env, home.Root() / "second.err");
        EXPECT_EQ(second.Wait(10s), 1) << "a second instance runs beside the first";
        EXPECT_EQ(ReadFile(home.Root() / "second.err"),
                  "Wavepluck is already running; its window cannot be shown from here (" + c.problem + ")\n");
        EXPECT_TRUE(program->Running());
        program.reset();
    }
}

// The grab shortcut, pressed while the window is minimised and something else has the focus,
// writes a file just as the command does.
TEST_F(Grab, ShortcutPressedWhileTheWindowIsAwayWritesAFile) {
    StartInstance();
    ASSERT_TRUE(Xdo({"windowminimize", "--sync", *window}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Xdo({"keydown", "ctrl+alt+g"}));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Xdo({"keyup", "ctrl+alt+g"}));
    const auto files = [&] { return FilesIn(Recordings()).size(); };
    ASSERT_TRUE(Eventually([&] { return files() == 1; }, 10s)) << "no file from the shortcut";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(files(), 1u) << "one press, one file";
}

// Another program holds the key: the status bar says so on its right (in the alert colour) and
// the program runs on; without that program, nothing is said.
TEST_F(Grab, ShortcutHeldByAnotherProgramIsSaidInTheStatusBar) {
    const auto redInStatusBar = [&](const EnvChanges& extra) {
        const std::filesystem::path png = home.Root() / "shot.png";
        Process shot(ProgramArgv(), Merge(home.Env(), Merge(extra, {{"WAVEPLUCK_SCREENSHOT", png.string()},
                                                                  {"WAVEPLUCK_SCREENSHOT_DELAY", "1"}})),
                     home.Root() / "shot.err");
        EXPECT_EQ(shot.Wait(30s), 0);
        const std::optional<Image> image = LoadPng(png);
        EXPECT_TRUE(image);
        if (!image) return -1;
        return Count(*image, {600, 430, 1100, 456}, [](Rgb c) { return c.r > 150 && c.g < 110 && c.b < 140; });
    };
    const EnvChanges noSound = {{"PULSE_SERVER", "unix:" + (home.Root() / "no-pulse").string()}};
    EXPECT_LT(redInStatusBar(noSound), 5) << "a message without another program";

    const std::filesystem::path ready = home.Root() / "holder.ready";
    Process holder({KEY_HOLDER_EXE, "g", ready.string()}, {}, home.Root() / "holder.err");
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(ready); }, 10s));
    EXPECT_GT(redInStatusBar(noSound), 50) << "no message that the shortcut is taken";
}

// A session bus of the test's own with one stand-in service on it (a Python program taking the
// log file and a ready file), both ended with the object.
struct PrivateBus {
    PrivateBus(const Home& home, const char* script, const std::filesystem::path& log,
               const std::vector<std::string>& args = {})
        : address("unix:path=" + (home.Root() / "bus").string()),
          ready(home.Root() / "service.ready"),
          daemon({"dbus-daemon", "--session", "--nofork", "--address=" + address}, {}, home.Root() / "dbus.err") {
        if (!Eventually([&] { return std::filesystem::exists(home.Root() / "bus"); }, 10s)) return;
        std::vector<std::string> argv{"/usr/bin/python3", script, log.string(), ready.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        service = std::make_unique<Process>(argv, EnvChanges{{"DBUS_SESSION_BUS_ADDRESS", address}},
                                            home.Root() / "service.err");
    }
    bool Ready() const {
        return service && Eventually([&] { return std::filesystem::exists(ready); }, 10s);
    }

    std::string address;
    std::filesystem::path ready;
    Process daemon;
    std::unique_ptr<Process> service;
};

// Grabbed while the window is away, the file is also announced by the desktop, since the status
// bar goes unseen. A stand-in notification server on a private session bus records it.
TEST_F(Grab, GrabWhileTheWindowIsAwayIsAnnouncedByTheDesktop) {
    const std::filesystem::path log = home.Root() / "notifications.log";
    const PrivateBus bus(home, NOTIFICATION_SERVER_PY, log);
    ASSERT_TRUE(bus.Ready()) << ReadFile(home.Root() / "service.err");

    program = std::make_unique<Process>(ProgramArgv(), Merge(home.Env(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}),
                                        home.Root() / "stderr.txt");
    window = WaitForWindow(*program);
    ASSERT_TRUE(window);
    ASSERT_TRUE(Xdo({"windowminimize", "--sync", *window}));
    const ToolResult grab = GrabCommand(home, {"1"});
    ASSERT_EQ(grab.exitCode, 0);
    const std::string name = std::filesystem::path(grab.out.substr(0, grab.out.size() - 1)).filename().string();
    EXPECT_TRUE(Eventually([&] { return ReadFile(log) == "Saved " + name + " (1.00 s)\n"; }, 10s)) << ReadFile(log);
}

// On a Wayland desktop whose portal offers global shortcuts, the shortcut is bound there (a
// session with both handle tokens, then the "grab" shortcut with the user's keys), and the
// portal's report of a press writes a file. A stand-in portal on a private bus plays KDE's part,
// then GNOME 48's, whose own dialog asks the user before it answers.
class PortalGrab : public Grab, public ::testing::WithParamInterface<const char*> {};

TEST_P(PortalGrab, PortalShortcutIsBoundAndItsPressWritesAFile) {
    const std::filesystem::path log = home.Root() / "portal.log";
    const PrivateBus bus(home, PORTAL_STAND_IN_PY, log, {GetParam()});
    ASSERT_TRUE(bus.Ready()) << ReadFile(home.Root() / "service.err");

    program = std::make_unique<Process>(
        ProgramArgv(),
        Merge(home.Env(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address}, {"WAYLAND_DISPLAY", "wayland-stand-in"}}),
        home.Root() / "stderr.txt");
    window = WaitForWindow(*program);
    ASSERT_TRUE(window);
    ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Activated grab") != std::string::npos; }, 15s))
        << ReadFile(log);
    const std::string calls = ReadFile(log);
    EXPECT_TRUE(std::regex_search(calls, std::regex(R"(CreateSession (\S+) \1\n)"))) << calls;
    EXPECT_NE(calls.find("BindShortcuts grab CTRL+ALT+g\n"), std::string::npos) << calls;
    const auto files = [&] { return FilesIn(Recordings()).size(); };
    EXPECT_TRUE(Eventually([&] { return files() == 1; }, 10s)) << "the portal's press wrote no file";
}

INSTANTIATE_TEST_SUITE_P(Desktops, PortalGrab, ::testing::Values("kde", "gnome"),
                         [](const auto& info) { return std::string(info.param); });


// Started with the session (--background): the window is there but minimised from its first
// appearance, never over the user's work, and a grab and the shortcut work at once; it records
// while minimised.
// Another start with the session leaves it so; a start from the menu then shows it.
TEST_F(Grab, BackgroundStartIsMinimisedGrabsAtOnceAndAMenuStartShowsIt) {
    const std::unique_ptr<Process> tone = PlayTone(home);
    std::vector<std::string> background = ProgramArgv();
    background.push_back("--background");
    program = std::make_unique<Process>(background, home.Env(), home.Root() / "stderr.txt");

    // The window by its process, shown or not; watched from the start for ever being viewable.
    std::string id;
    bool everViewable = false;
    const auto state = [&] { return RunTool({"xprop", "-id", id, "WM_STATE"}).out; };
    ASSERT_TRUE(Eventually(
        [&] {
            if (id.empty()) {
                const ToolResult r = RunTool(
                    {"xdotool", "search", "--pid", std::to_string(program->Pid()), "--name", "^Wavepluck$"});
                std::istringstream(r.out) >> id;
            }
            if (id.empty()) return false;
            everViewable = everViewable || RunTool({"xwininfo", "-id", id}).out.find("IsViewable") != std::string::npos;
            return state().find("Iconic") != std::string::npos;
        },
        15s))
        << "no minimised window: " << (id.empty() ? "none" : state()) << ReadFile(home.Root() / "stderr.txt");
    EXPECT_FALSE(everViewable) << "the window was shown before it was minimised";

    const ToolResult first = GrabCommand(home, {"1"});
    ASSERT_EQ(first.exitCode, 0) << first.out << ReadFile(home.Root() / "stderr.txt");
    EXPECT_TRUE(std::filesystem::exists(first.out.substr(0, first.out.size() - 1)));
    const std::size_t files = FilesIn(Recordings()).size();
    ASSERT_TRUE(Xdo({"keydown", "ctrl+alt+g"}));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Xdo({"keyup", "ctrl+alt+g"}));
    EXPECT_TRUE(Eventually([&] { return FilesIn(Recordings()).size() == files + 1; }, 10s)) << "no file from the shortcut";

    // The tone, recorded while minimised (the capture may take a moment on a loaded machine).
    EXPECT_TRUE(Eventually(
        [&] {
            const ToolResult grab = GrabCommand(home, {"1"});
            if (grab.exitCode != 0 || grab.out.empty()) return false;
            const Wav24 w = ReadWav24(grab.out.substr(0, grab.out.size() - 1));
            double peak = 0;
            for (size_t f = 0; f < w.frames; ++f) peak = std::max(peak, std::fabs(w.At(f, 0)));
            return w.rate == 44100 && w.frames == 44100u && std::fabs(20 * std::log10(peak) + 6.02) < 0.1;
        },
        20s))
        << "no second of the tone from the minimised window";

    Process again(background, home.Env(), home.Root() / "again.err");
    EXPECT_EQ(again.Wait(20s), 0) << ReadFile(home.Root() / "again.err");
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(state().find("Iconic"), std::string::npos) << "a second start with the session showed it";

    Process menu(ProgramArgv(), home.Env(), home.Root() / "menu.err");
    EXPECT_EQ(menu.Wait(20s), 0) << ReadFile(home.Root() / "menu.err");
    EXPECT_TRUE(Eventually([&] { return state().find("Normal") != std::string::npos; }, 5s)) << state();
    EXPECT_TRUE(program->Running());
}

}  // namespace
}  // namespace e2e
