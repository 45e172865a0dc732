// The whole running program as the user's machine sees it: CPU of one core taken by all of its
// threads, and frames it puts on screen a second, in seven states (live and focused with a 10 s
// view, live behind another window's focus, paused while sound plays, paused on silence after
// the meters came to rest, minimised; live and focused with a full 2-minute view of the default
// 2-minute history, and of a longer history, which shows the overview strip above it). Frames
// are counted from outside, as damage the X server reports on the program's window, so any
// build can be measured the same way; --base runs a second build in the same rig and prints each
// figure as a ratio to it. Beside them runs the yardstick, a bare window of the same size that
// draws one textured quad over all of it 60 times a second (quad_window), and the program's live
// CPU is given as a ratio to its CPU. Runs on a private Xvfb with openbox and the private
// PulseAudio server; started directly, it re-runs itself under both harnesses.
//
//   process_bench [--program PATH] [--base PATH] [--reference PATH] [--rounds N] [--settle S]
//                 [--seconds S] [--rest S] [--fill S]
// The builds and the yardstick take turns, `rounds` times each, so that other work on the machine
// falls on all alike; each figure is the median of its rounds (the CPU's range is shown beside it).
// First: Xlib's macros (None, Bool, Status) would break GoogleTest's headers it includes.
#include "tests/e2e/e2e_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHarnessedVar = "WAVEPLUCK_PROCESS_BENCH_HARNESSED";
// 48 kHz, a 10 s history: the figures of the frame bench are taken there too.
constexpr const char* kSink = "wavepluck_surround48";
constexpr int kToneRate = 48000;

struct Options {
    std::string program = WAVEPLUCK_EXE;
    std::string base;
    std::string reference = QUAD_WINDOW_EXE;
    double settle = 3.0;   // after a state is entered, before it is measured
    double seconds = 5.0;  // the measured window
    double rest = 5.0;     // after the tone stops, for the meters' hold and decay to end
    double fill = 135.0;   // the 2-minute views played into before they are measured, so view and history are full
    int rounds = 3;        // each build this often, taking turns; medians are reported
};

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto seconds = [&](double& out) {
            char* end = nullptr;
            const double v = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(v > 0 && v < 600)) return false;
            out = v;
            return true;
        };
        if (arg == "--program" && hasValue)
            o.program = argv[++i];
        else if (arg == "--base" && hasValue)
            o.base = argv[++i];
        else if (arg == "--reference" && hasValue)
            o.reference = argv[++i];
        else if (arg == "--rounds" && hasValue && (o.rounds = std::atoi(argv[++i])) >= 1 && o.rounds <= 50)
            continue;
        else if ((arg == "--settle" && hasValue && seconds(o.settle)) ||
                 (arg == "--seconds" && hasValue && seconds(o.seconds)) || (arg == "--rest" && hasValue && seconds(o.rest)) ||
                 (arg == "--fill" && hasValue && seconds(o.fill)))
            continue;
        else {
            std::fprintf(stderr,
                         "process_bench: bad argument '%s'\n"
                         "usage: process_bench [--program PATH] [--base PATH] [--reference PATH] [--rounds N]\n"
                         "                     [--settle S] [--seconds S] [--rest S] [--fill S]\n",
                         arg.c_str());
            return std::nullopt;
        }
    }
    for (std::string* path : {&o.program, &o.base, &o.reference}) {
        if (path->empty()) continue;
        if (::access(path->c_str(), X_OK) != 0) {
            std::fprintf(stderr, "process_bench: %s is not a program that can be run\n", path->c_str());
            return std::nullopt;
        }
        *path = fs::absolute(*path).string();  // a bare name would be looked up in PATH
    }
    return o;
}

// The tools the rig and the states need; names the first one missing.
std::string MissingTool() {
    const char* path = std::getenv("PATH");
    std::vector<std::string> dirs;
    std::istringstream in(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(in, d, ':');) dirs.push_back(d);
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xev", "xwininfo", "pulseaudio", "pactl", "pacat"}) {
        bool found = false;
        for (const std::string& d : dirs) found = found || ::access((fs::path(d) / tool).c_str(), X_OK) == 0;
        if (!found) return tool;
    }
    return {};
}

// The children that run in process groups of their own (the program, the tone player): a signal
// that ends the bench reaches only the harness's group, so these are ended by hand.
std::atomic<pid_t> g_children[2];
enum Child { kProgram, kPlayer };
// The tone file, the one large thing the bench writes: removed on a signal too.
char g_toneFile[4096];

void Track(Child child, pid_t pid) { g_children[child].store(pid); }

extern "C" void OnQuit(int signal) {
    for (auto& child : g_children)
        if (const pid_t pid = child.load(); pid > 0) ::kill(-pid, SIGTERM);
    if (g_toneFile[0] != '\0') ::unlink(g_toneFile);
    ::_exit(128 + signal);
}

void EndChildrenOnSignals() {
    struct sigaction action {};
    action.sa_handler = &OnQuit;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// utime + stime of every thread of `pid` so far, in clock ticks; nothing when it is gone.
std::optional<long long> CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return fields ? std::optional<long long>(utime + stime) : std::nullopt;
}

// The X server of this rig: the Xvfb that scripts/with-xvfb started beside us.
pid_t FindXvfb() {
    const std::string parent = std::to_string(::getppid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (text.substr(open + 1, close - open - 1) == "Xvfb" && ppid == parent)
            return static_cast<pid_t>(std::atoi(name.c_str()));
    }
    return -1;
}

// A 440 Hz tone in quarter-second bursts, so that the scrolling picture changes every frame
// (a steady tone draws the same band in every column) and the meters see peaks come and go.
bool WriteBursts(const fs::path& file, double seconds) {
    std::ofstream out(file, std::ios::binary);
    const int frames = static_cast<int>(seconds * kToneRate);
    for (int i = 0; i < frames; ++i) {
        const bool on = (i / (kToneRate / 4)) % 2 == 0;
        const float v = on ? 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kToneRate)) : 0.0f;
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return static_cast<bool>(out);
}

std::unique_ptr<e2e::Process> PlayBursts(const fs::path& file, const fs::path& log) {
    auto player = std::make_unique<e2e::Process>(
        std::vector<std::string>{"pacat", "-p", "--device", kSink, "--format=float32le", "--rate=48000", "--channels=2",
                                 "--channel-map=front-left,front-right", "--latency-msec=20", file.string()},
        e2e::EnvChanges{}, log);
    Track(kPlayer, player->Pid());
    return player;
}

// What one state measured.
struct Figure {
    double cpu = 0;       // % of one core, the program's threads together
    double fps = 0;       // frames put on its window a second (damage reports, a frame's parts as one)
    double wholes = 0;    // the damaged area a second, in whole windows: frames/s when each is whole
    double xvfbCpu = -1;  // % of one core taken by the X server, which draws the frames too
    double cpuMin = 0, cpuMax = 0;  // over the rounds, where `cpu` is their median
};

struct StateName {
    const char* key;
    const char* text;
};
constexpr StateName kStates[] = {
    {"live_focused", "live, focused (10 s view)"},
    {"live_unfocused", "live, another window focused"},
    {"paused_sound", "paused, sound playing"},
    {"paused_silence", "paused on silence, at rest"},
    {"minimised", "minimised (live, sound playing)"},
    {"live_focused_2min", "live, focused, 2-minute view"},
    {"live_focused_2min_overview", "  the same in a 130 s history"},
};
constexpr int kStateCount = sizeof kStates / sizeof kStates[0];
constexpr int kLiveFocused = 0, kPausedSilence = 3, kTwoMinuteView = 5, kTwoMinuteOverview = 6;

// The settings of the program's private home in the five states of the 10 s view (a 10 s history,
// as the frame bench's figures), and in the 2-minute views: the whole of the default 2-minute
// history, and a history a little longer than the view, so that the overview strip is shown too.
constexpr const char* kTenSecondSettings = R"({"bufferSeconds": 10, "viewSeconds": 10, "deviceId": "wavepluck_surround48"})";
constexpr const char* kTwoMinuteSettings[] = {
    R"({"bufferSeconds": 120, "viewSeconds": 120, "deviceId": "wavepluck_surround48"})",
    R"({"bufferSeconds": 130, "viewSeconds": 120, "deviceId": "wavepluck_surround48"})",
};
// Reports closer than this on the server's clock belong to one frame: a frame shown in parts
// gives one report a part, within a millisecond or two, and the program never draws frames less
// than 1/60 s apart.
constexpr unsigned long kSameFrameMs = 4;

// The bench's own X connection: damage on the program's window and a window to take the focus.
class XRig {
public:
    bool Open(std::string& error) {
        dpy_ = XOpenDisplay(nullptr);
        if (dpy_ == nullptr) return error = "cannot open the display", false;
        int errorBase = 0;
        if (!XDamageQueryExtension(dpy_, &damageEvent_, &errorBase))
            return error = "the X server has no DAMAGE extension", false;
        int major = 1, minor = 1;
        XDamageQueryVersion(dpy_, &major, &minor);

        // Bottom right, clear of the program's window, which the manager puts at the top left.
        const int screen = DefaultScreen(dpy_);
        thief_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 1060, 680, 200, 100, 0, 0, 0x303030);
        XStoreName(dpy_, thief_, "process-bench-focus");
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = 1060, hints.y = 680, hints.width = 200, hints.height = 100;
        XSetWMNormalHints(dpy_, thief_, &hints);
        XMapWindow(dpy_, thief_);
        XSync(dpy_, False);
        return true;
    }
    ~XRig() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }

    std::string Thief() const { return std::to_string(thief_); }

    void Watch(Window window) {
        Unwatch();
        damage_ = XDamageCreate(dpy_, window, XDamageReportRawRectangles);
        XSync(dpy_, False);
    }
    void Unwatch() {
        if (damage_ != 0) XDamageDestroy(dpy_, damage_);
        damage_ = 0;
        seen_ = false;
        XSync(dpy_, False);
    }

    // Reads damage reports until `until`; adds the frames they make up and their area in whole
    // windows.
    void Count(Clock::time_point until, long& frames, double& wholes) {
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent event;
                XNextEvent(dpy_, &event);
                if (event.type != damageEvent_ + XDamageNotify) continue;
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
                if (!seen_ || d.timestamp - lastReport_ > kSameFrameMs) ++frames;
                seen_ = true;
                lastReport_ = d.timestamp;
                const double window = static_cast<double>(d.geometry.width) * d.geometry.height;
                if (window > 0) wholes += static_cast<double>(d.area.width) * d.area.height / window;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
    }
    void Drain() {
        XSync(dpy_, False);
        long reports = 0;
        double wholes = 0;
        Count(Clock::now(), reports, wholes);
    }

    // Whether the program shows its PAUSED badge: amber where the LIVE badge is red.
    std::optional<bool> ShowsPaused(Window window) {
        constexpr int kX = 72, kY = 38, kW = 58, kH = 18;  // the badge at the default size, scale 1
        XImage* image = XGetImage(dpy_, window, kX, kY, kW, kH, AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        int amber = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const unsigned long px = XGetPixel(image, x, y);
                const int r = Channel(px, image->red_mask), g = Channel(px, image->green_mask),
                          b = Channel(px, image->blue_mask);
                amber += r > 150 && g > 100 && b < 90 && r > b + 100;
            }
        XDestroyImage(image);
        return amber > 20;
    }

    // Whether the window is on screen (a minimised one is unmapped by the manager).
    bool Viewable(Window window) {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy_, window, &a) && a.map_state == IsViewable;
    }

private:
    static int Channel(unsigned long px, unsigned long mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long v = (px & mask) >> shift, max = mask >> shift;
        return static_cast<int>(v * 255 / max);
    }

    ::Display* dpy_ = nullptr;
    int damageEvent_ = 0;
    Window thief_ = 0;
    Damage damage_ = 0;
    bool seen_ = false;       // a report came since the window was watched
    Time lastReport_ = 0;     // its time on the server's clock
};

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string ActiveWindow() { return Trim(e2e::RunTool({"xdotool", "getactivewindow"}).out); }

bool Activate(const std::string& window) {
    return e2e::Xdo({"windowactivate", "--sync", window}) && e2e::Eventually([&] { return ActiveWindow() == window; });
}

// Held over a few frames: a press and release within one frame is lost by some builds.
void PressSpace() {
    e2e::Xdo({"keydown", "space"});
    std::this_thread::sleep_for(60ms);
    e2e::Xdo({"keyup", "space"});
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// One start of a build in a private home, recording, its window on screen.
struct Launched {
    e2e::Home home;
    std::unique_ptr<e2e::Process> program;
    std::string id;
    Window window = 0;
    fs::path StderrFile() const { return home.Root() / "stderr.txt"; }
};

// Starts `exe` with `settings`; false with what went wrong.
bool Launch(const std::string& exe, const char* settings, Launched& run, std::string& error) {
    WriteFile(run.home.SettingsDir() / "settings.json", settings);
    run.program = std::make_unique<e2e::Process>(std::vector<std::string>{exe}, run.home.Env(), run.StderrFile());
    Track(kProgram, run.program->Pid());
    const std::optional<std::string> id = e2e::WaitForWindow(*run.program, 20s);
    if (!id) return error = "its window did not appear", false;
    run.id = *id;
    run.window = std::strtoul(id->c_str(), nullptr, 10);
    // Up (and recording) once it answers on its socket.
    if (!e2e::Eventually([&] { return fs::exists(run.home.Root() / "runtime" / "wavepluck.sock"); }, 20s))
        return error = "it did not open its control socket", false;
    e2e::Xdo({"mousemove", "5", "795"});  // the pointer on the bare desktop: nobody touches it
    return true;
}

// Leaves the state `settle` seconds, then measures `process` for `seconds`; false when it ended.
bool Measure(e2e::Process& process, const Options& o, XRig& display, pid_t xvfb, Figure& f) {
    Sleep(o.settle);
    display.Drain();
    f = Figure{};
    long frames = 0;
    const auto cpu0 = CpuTicks(process.Pid()), x0 = CpuTicks(xvfb);
    const auto t0 = Clock::now();
    display.Count(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)), frames,
                  f.wholes);
    const auto cpu1 = CpuTicks(process.Pid()), x1 = CpuTicks(xvfb);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (!cpu0 || !cpu1 || !process.Running()) return false;
    f.cpu = 100.0 * static_cast<double>(*cpu1 - *cpu0) / tick / s;
    if (x0 && x1) f.xvfbCpu = 100.0 * static_cast<double>(*x1 - *x0) / tick / s;
    f.fps = frames / s;
    f.wholes /= s;
    return true;
}

// One build through the six states; nothing (and a message) when a state could not be reached.
std::optional<std::vector<Figure>> MeasureBuild(const std::string& exe, const Options& o, XRig& display,
                                                pid_t xvfb, const fs::path& tone) {
    struct Untrack {
        ~Untrack() { Track(kProgram, 0), Track(kPlayer, 0); }
    } untrack;
    std::vector<Figure> figures;
    std::unique_ptr<Launched> run;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "process_bench: %s: %s\n", exe.c_str(), what.c_str());
        const std::string err = run ? ReadFile(run->StderrFile()) : "";
        if (!err.empty()) std::fprintf(stderr, "its stderr:\n%s", err.c_str());
        return std::nullopt;
    };
    auto measure = [&] {
        Figure f;
        if (!Measure(*run->program, o, display, xvfb, f)) return false;
        figures.push_back(f);
        return true;
    };
    auto paused = [&](bool want) {
        return e2e::Eventually([&] { return display.ShowsPaused(run->window) == want; }, 3s);
    };
    std::string error;

    run = std::make_unique<Launched>();
    if (!Launch(exe, kTenSecondSettings, *run, error)) return fail(error);
    std::unique_ptr<e2e::Process> player = PlayBursts(tone, run->home.Root() / "pacat.txt");
    display.Watch(run->window);
    if (!Activate(run->id)) return fail("it did not take the focus");
    if (!paused(false)) return fail("it does not show LIVE");
    if (!measure()) return fail("it ended");

    if (!Activate(display.Thief())) return fail("the other window did not take the focus");
    if (!measure()) return fail("it ended");

    if (!Activate(run->id)) return fail("it did not take the focus back");
    PressSpace();
    if (!paused(true)) return fail("Space did not pause it");
    if (!measure()) return fail("it ended");

    player.reset();  // ended: silence from here on
    Track(kPlayer, 0);
    Sleep(o.rest);
    if (!measure()) return fail("it ended");

    PressSpace();
    if (!paused(false)) return fail("Space did not resume it");
    player = PlayBursts(tone, run->home.Root() / "pacat.txt");
    if (!e2e::Xdo({"windowminimize", "--sync", run->id}) || !e2e::Eventually([&] { return !display.Viewable(run->window); }))
        return fail("it was not minimised");
    if (!measure()) return fail("it ended");
    display.Unwatch();
    player.reset();
    Track(kPlayer, 0);
    run.reset();

    // The 2-minute views, each played into until view and history are full before it is measured.
    for (const char* settings : kTwoMinuteSettings) {
        run = std::make_unique<Launched>();
        if (!Launch(exe, settings, *run, error)) return fail(error);
        player = PlayBursts(tone, run->home.Root() / "pacat.txt");
        if (!Activate(run->id)) return fail("it did not take the focus");
        if (!paused(false)) return fail("it does not show LIVE");
        Sleep(std::max(0.0, o.fill - o.settle));
        display.Watch(run->window);
        if (!measure()) return fail("it ended");
        display.Unwatch();
        player.reset();
        Track(kPlayer, 0);
        run.reset();
    }
    return figures;
}

// The bare textured-quad window, focused, through the same measurement.
std::optional<Figure> MeasureReference(const std::string& exe, const Options& o, XRig& display, pid_t xvfb) {
    struct Untrack {
        ~Untrack() { Track(kProgram, 0); }
    } untrack;
    TempDir dir;
    e2e::Process quad({exe}, e2e::EnvChanges{}, dir / "stderr.txt");
    Track(kProgram, quad.Pid());
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "process_bench: %s: %s\n%s", exe.c_str(), what, ReadFile(dir / "stderr.txt").c_str());
        return std::nullopt;
    };
    std::string id;
    const bool shown = e2e::Eventually([&] {
        std::istringstream ids(
            e2e::RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(quad.Pid())}).out);
        return static_cast<bool>(ids >> id);
    }, 20s);
    if (!shown) return fail("its window did not appear");
    if (!Activate(id)) return fail("it did not take the focus");
    display.Watch(std::strtoul(id.c_str(), nullptr, 10));
    Figure f;
    if (!Measure(quad, o, display, xvfb, f)) return fail("it ended");
    display.Unwatch();
    return f;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Per state, the median of each figure over the rounds.
std::vector<Figure> Medians(const std::vector<std::vector<Figure>>& rounds) {
    std::vector<Figure> out(rounds.empty() ? 0 : rounds[0].size());
    for (size_t i = 0; i < out.size(); ++i) {
        std::vector<double> cpu, fps, wholes, xvfb;
        for (const std::vector<Figure>& r : rounds) {
            cpu.push_back(r[i].cpu), fps.push_back(r[i].fps), wholes.push_back(r[i].wholes);
            xvfb.push_back(r[i].xvfbCpu);
        }
        out[i] = {Median(cpu), Median(fps), Median(wholes), Median(xvfb), *std::min_element(cpu.begin(), cpu.end()),
                  *std::max_element(cpu.begin(), cpu.end())};
    }
    return out;
}

void PrintRow(const char* name, const Figure& f) {
    char range[32];
    std::snprintf(range, sizeof range, "(%.1f-%.1f)", f.cpuMin, f.cpuMax);
    std::printf("  %-34s %8.1f %13s %9.1f %10.1f %8.1f\n", name, f.cpu, range, f.fps, f.wholes, f.xvfbCpu);
}

void PrintHeader(const char* title, const std::string& exe) {
    std::printf("%s: %s\n", title, exe.c_str());
    std::printf("  %-34s %8s %13s %9s %10s %8s\n", "state", "CPU %", "(min-max)", "frames/s", "windows/s", "Xvfb %");
}

void PrintFigures(const char* title, const std::string& exe, const std::vector<Figure>& figures) {
    PrintHeader(title, exe);
    for (int i = 0; i < kStateCount; ++i) PrintRow(kStates[i].text, figures[static_cast<size_t>(i)]);
}

std::string Ratio(double subject, double base) {
    char text[32];
    if (base > 0)
        std::snprintf(text, sizeof text, "%.2fx", subject / base);
    else
        std::snprintf(text, sizeof text, subject > 0 ? "new" : "-");
    return text;
}

void PrintRatios(const std::vector<Figure>& program, const std::vector<Figure>& base) {
    std::printf("ratio to base\n");
    std::printf("  %-34s %8s %9s %9s\n", "state", "CPU", "frames/s", "Xvfb");
    for (int i = 0; i < kStateCount; ++i) {
        const Figure &p = program[static_cast<size_t>(i)], &b = base[static_cast<size_t>(i)];
        std::printf("  %-34s %8s %9s %9s\n", kStates[i].text, Ratio(p.cpu, b.cpu).c_str(), Ratio(p.fps, b.fps).c_str(),
                    Ratio(p.xvfbCpu, b.xvfbCpu).c_str());
    }
}

// What the frame loop is meant to reach: nothing drawn and next to no CPU while paused at rest,
// and half the CPU of the base (the build before frames followed changes) while live and focused.
// What painting only the changes is meant to reach: live and focused with a 10 s view at most
// 1.5 times the bare textured-quad window, and with a 2-minute view at most 10.75 % of a core
// (what another audio program took recording from the same monitor with its meter visible).
void PrintTargets(const std::vector<Figure>& program, const std::vector<Figure>* base, const Figure& reference) {
    auto verdict = [](bool ok) { return ok ? "ok" : "MISSED"; };
    const Figure& rest = program[kPausedSilence];
    std::printf("target: paused on silence CPU %.1f %% (<= 1 %%) %s, %.1f frames/s (0) %s\n", rest.cpu,
                verdict(rest.cpu <= 1.0), rest.fps, verdict(rest.fps == 0));
    if (base != nullptr && (*base)[kLiveFocused].cpu > 0) {
        const double ratio = program[kLiveFocused].cpu / (*base)[kLiveFocused].cpu;
        std::printf("target: live focused CPU %.2fx base (<= 0.50x, with the build before frames followed changes, "
                    "f3d2c25, as the base) %s\n",
                    ratio, verdict(ratio <= 0.5));
    }
    if (reference.cpu > 0) {
        const double ratio = program[kLiveFocused].cpu / reference.cpu;
        std::printf("target: live focused, 10 s view, CPU %.2fx the textured-quad window (<= 1.50x) %s\n", ratio,
                    verdict(ratio <= 1.5));
    }
    // The 10.75 % was measured where the textured-quad window took 17.9 %: on another machine the
    // ratio to the quad window is the figure that carries over.
    for (const int state : {kTwoMinuteView, kTwoMinuteOverview}) {
        const Figure& wide = program[static_cast<size_t>(state)];
        std::printf("target: live focused, %s, CPU %.1f %% (<= 10.75 %%) %s; %s the textured-quad window "
                    "(<= 0.60x) %s\n",
                    state == kTwoMinuteView ? "2-minute view" : "2-minute view of 130 s", wide.cpu,
                    verdict(wide.cpu <= 10.75), Ratio(wide.cpu, reference.cpu).c_str(),
                    verdict(reference.cpu > 0 && wide.cpu <= 0.6 * reference.cpu));
    }
}

// Never against the user's own desktop or sound server: under private ones.
int RunHarnessed(char** argv) {
    const std::string missing = MissingTool();
    if (!missing.empty()) {
        std::fprintf(stderr, "process_bench: '%s' is not installed (scripts/install-deps test)\n", missing.c_str());
        return 1;
    }
    ::setenv(kHarnessedVar, "1", 1);
    std::vector<char*> args = {const_cast<char*>(WAVEPLUCK_PULSE_HARNESS), const_cast<char*>("run"),
                               const_cast<char*>(WAVEPLUCK_XVFB_HARNESS), const_cast<char*>("--wm")};
    for (char** a = argv; *a != nullptr; ++a) args.push_back(*a);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror("process_bench: cannot start " WAVEPLUCK_PULSE_HARNESS);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) return 2;
    if (std::getenv(kHarnessedVar) == nullptr) return RunHarnessed(argv);
    if (std::getenv("DISPLAY") == nullptr || std::getenv("WAVEPLUCK_PULSE_DIR") == nullptr) {
        std::fprintf(stderr, "process_bench: no private display or sound server\n");
        return 1;
    }

    EndChildrenOnSignals();
    XRig display;
    std::string error;
    if (!display.Open(error)) {
        std::fprintf(stderr, "process_bench: %s\n", error.c_str());
        return 1;
    }
    const pid_t xvfb = FindXvfb();

    // Long enough for the three states of the 10 s view that play it, each entered and measured,
    // and for the 2-minute view filled and measured.
    TempDir files;
    const fs::path tone = files / "bursts.raw";
    std::snprintf(g_toneFile, sizeof g_toneFile, "%s", tone.c_str());
    const double played = std::max(3 * (options->settle + options->seconds), options->fill + options->seconds);
    if (!WriteBursts(tone, played + 20)) {
        std::fprintf(stderr, "process_bench: cannot write %s\n", tone.c_str());
        return 1;
    }
    std::printf("load average at the start: %s", ReadFile("/proc/loadavg").c_str());
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : -1;
    std::printf("machine: %ld cores, %d of them for this run; states settle %.1f s, measured %.1f s; paused on "
                "silence %.1f s after the tone; the 2-minute views played into for %.1f s\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), usable, options->settle, options->seconds, options->rest, options->fill);
    std::fflush(stdout);

    std::vector<std::vector<Figure>> program, base, reference;
    for (int round = 1; round <= options->rounds; ++round) {
        std::printf("round %d of %d\n", round, options->rounds);
        std::fflush(stdout);
        const auto r = MeasureReference(options->reference, *options, display, xvfb);
        if (!r) return 1;
        reference.push_back({*r});
        const auto p = MeasureBuild(options->program, *options, display, xvfb, tone);
        if (!p) return 1;
        program.push_back(*p);
        if (options->base.empty()) continue;
        const auto b = MeasureBuild(options->base, *options, display, xvfb, tone);
        if (!b) return 1;
        base.push_back(*b);
    }
    const std::vector<Figure> p = Medians(program);
    const Figure q = Medians(reference)[0];
    PrintFigures("program", options->program, p);
    std::vector<Figure> b;
    if (!base.empty()) {
        b = Medians(base);
        PrintFigures("base", options->base, b);
    }
    PrintHeader("reference (one textured quad over the window, 60 frames/s)", options->reference);
    PrintRow("live, focused", q);
    if (!base.empty()) PrintRatios(p, b);
    PrintTargets(p, base.empty() ? nullptr : &b, q);
    std::printf("load average at the end: %s", ReadFile("/proc/loadavg").c_str());
    return 0;
}
