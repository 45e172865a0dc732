// The real program under XWayland inside a nested Wayland compositor (mutter, KWin or sway, run by
// scripts/with-nested-compositor on a private Xvfb): a drag onto a Wayland-native window and Ctrl+C
// read by Wayland and X11 clients. Input goes to the host display; the compositor forwards it.
// One program start covers each sequence, since each compositor start costs seconds.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_uri.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/wav_read.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kWaveY = 150;  // a row inside the upper lane, window-relative

class Nested : public ::testing::Test {
protected:
    void SetUp() override {
        const char* compositor = std::getenv("WAVEPLUCK_COMPOSITOR");
        const char* hostDisplay = std::getenv("WAVEPLUCK_HOST_DISPLAY");
        if (!compositor || !hostDisplay) GTEST_SKIP() << "run under scripts/with-nested-compositor";
        host = hostDisplay;
        this->compositor = compositor;
        // A compositor run as another user admits only that user's clients: the program, its home
        // and the readers go over to it.
        if (const char* uid = std::getenv("WAVEPLUCK_NESTED_UID")) {
            const std::string id = uid;
            runAs = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
            const auto owner = static_cast<uid_t>(std::stoul(id));
            ASSERT_EQ(::chown(home.Root().c_str(), owner, owner), 0);
            for (const auto& e : fs::recursive_directory_iterator(home.Root()))
                ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0) << e.path();
        }
    }
    // `argv` as a client of the nested compositor.
    std::vector<std::string> AsClient(const std::vector<std::string>& argv) const {
        std::vector<std::string> out = runAs;
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
    // The program as a client; copied into the home when it runs as another user, since the build
    // folder may lie where that user cannot reach (under root's home, say).
    std::vector<std::string> ProgramAsClient() {
        if (runAs.empty()) return ProgramArgv();
        const fs::path copy = home.Root() / "wavepluck";
        fs::copy_file(ProgramArgv().front(), copy);
        return AsClient({copy.string()});
    }
    // xdotool on the host display, in the compositor's coordinates (its output covers the host screen).
    bool Host(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunTool(argv, {{"DISPLAY", host}}).exitCode == 0;
    }
    // Paced: mutter's nested input loses a motion that follows a press too closely.
    bool MoveTo(int x, int y) { return Host({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.05"}); }
    bool Press() { return Host({"sleep", "0.3", "mousedown", "1", "sleep", "0.3"}); }
    void Chord(const std::string& key) {
        Host({"keydown", "ctrl", "keydown", key, "sleep", "0.05", "keyup", key, "keyup", "ctrl"});
    }
    // Drags across the upper lane of the program's window: the selection runs x0+340 to x0+700.
    void Select() {
        MoveTo(x0 + 340, y0 + kWaveY);
        Press();
        for (int i = 1; i <= 6; ++i) MoveTo(x0 + 340 + 60 * i, y0 + kWaveY);
        Host({"mouseup", "1", "sleep", "0.3"});
    }
    // Starts the program as a client of the compositor and waits for its window: `window`, its
    // top-left corner on the output (`x0`, `y0`) and its `width`. No sound server: the program says
    // so and keeps a history of silence, enough to select.
    void StartProgram() {
        program.emplace(ProgramAsClient(),
                        Merge(home.Env(), {{"PULSE_SERVER", "unix:" + (home.Root() / "no-pulse").string()}}),
                        home.Root() / "stderr.txt");
        const std::optional<std::string> shown = WaitForWindow(*program, 20s, runAs);
        ASSERT_TRUE(shown) << ReadFile(home.Root() / "stderr.txt");
        window = *shown;
        const ToolResult info = RunTool(AsClient({"xwininfo", "-id", window}));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+))")))
            << info.out;
        x0 = std::stoi(m[1]);
        y0 = std::stoi(m[2]);
        ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(Width:\s+(\d+))"))) << info.out;
        width = std::stoi(m[1]);
        ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(Height:\s+(\d+))"))) << info.out;
        height = std::stoi(m[1]);
        std::this_thread::sleep_for(500ms);
    }

    // The nested X server's root window, named as xdotool names windows (in decimal).
    std::string NestedRoot() const {
        const ToolResult info = RunTool(AsClient({"xwininfo", "-root"}));
        std::smatch m;
        if (!std::regex_search(info.out, m, std::regex(R"(Window id: (0x[0-9a-fA-F]+))"))) return "none";
        return std::to_string(std::stoul(m[1], nullptr, 16));
    }

    std::string compositor;  // mutter, kwin or sway
    std::string host;
    std::vector<std::string> runAs;  // empty: clients run as this process does
    Home home;
    std::optional<Process> program;  // ends before its home goes
    std::string window;
    int x0 = 0, y0 = 0, width = 0, height = 0;
};

TEST_F(Nested, DropOntoAWaylandWindowAndCopyToTheClipboard) {
    // A Wayland-native window as high as the output and narrower than the program, which is on top
    // of it; each compositor places it where it likes.
    Process target({"/usr/bin/python3", WAYLAND_TARGET_PY, "--dir", home.Root().string(), "--width", "400"},
                   {{"GDK_BACKEND", "wayland"}}, home.Root() / "target.txt");
    ASSERT_TRUE(Eventually([&] { return fs::exists(home.Root() / "target.ready"); }, 20s))
        << ReadFile(home.Root() / "target.txt");
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    // Select, press inside the selection, carry it out of the window onto the Wayland window.
    Select();
    MoveTo(x0 + 520, y0 + kWaveY);
    Press();
    // Below the program's window, then along the bottom of the output until the Wayland window
    // sees the drag.
    for (int y = y0 + kWaveY + 20; y < y0 + 560; y += 60) MoveTo(x0 + 520, y);
    auto seen = [&] { return ReadFile(home.Root() / "target.log").find("types ") != std::string::npos; };
    int dropX = 760;
    for (; dropX > 0; dropX -= 120) {
        MoveTo(dropX, 760);
        if (Eventually(seen, 500ms)) break;
    }
    ASSERT_GT(dropX, 0) << "the Wayland window never saw the drag";
    std::this_thread::sleep_for(400ms);
    Host({"mouseup", "1"});
    EXPECT_TRUE(Eventually([&] { return fs::exists(home.Root() / "target.data"); }))
        << ReadFile(home.Root() / "target.log");

    // No pointer movement for a second: a drag still in flight would then end as cancelled when the
    // pointer comes back over the program (KWin's XWayland releases the button there) and delete
    // the file the target has just read.
    std::this_thread::sleep_for(1s);
    // The compositor activated and raised the Wayland window when the drag entered it. A click on
    // the program where it is still in view (its top bar's text, more than the Wayland window's
    // width away from the drop) gives it the keyboard back: nothing of the drag holds it.
    const int clickX = dropX - 420 >= x0 + 80 ? dropX - 420 : dropX + 420;
    ASSERT_LT(clickX, x0 + width - 120) << "no part of the program's top bar is in view";
    MoveTo(clickX, y0 + 8);
    Host({"click", "1", "sleep", "0.5"});
    const fs::path folder = home.Root() / "home" / "Music" / "Wavepluck";
    const std::vector<fs::path> dropped = FilesIn(folder, ".wav");
    ASSERT_EQ(dropped.size(), 1u) << "the dropped file was kept";
    EXPECT_EQ(ReadFile(home.Root() / "target.data"), platform::FileUriList(dropped[0])) << ReadFile(home.Root() / "target.log");
    const Wav24 wav = ReadWav24(dropped[0]);
    EXPECT_EQ(wav.channels, 2) << "stereo";
    EXPECT_EQ(wav.bits, 24) << "24-bit";

    // Ctrl+C: the same selection as a second file, on the clipboard for Wayland and X11 readers.
    Chord("c");
    ASSERT_TRUE(Eventually([&] { return FilesIn(folder, ".wav").size() == 2; })) << "no copy written";
    fs::path copied;
    for (const fs::path& f : FilesIn(folder, ".wav")) {
        if (f != dropped[0]) copied = f;
    }
    EXPECT_EQ(ReadWav24(copied).frames, wav.frames) << "the same selection";
    const std::string list = platform::FileUriList(copied);
    ToolResult wayland;
    EXPECT_TRUE(Eventually([&] {
        wayland = RunTool({"wl-paste", "--no-newline", "--type", "text/uri-list"});
        return wayland.exitCode == 0 && wayland.out == list;
    })) << "wl-paste read \"" << wayland.out << "\"";
    const ToolResult types = RunTool({"wl-paste", "--list-types"});
    EXPECT_NE(types.out.find("x-special/gnome-copied-files"), std::string::npos) << types.out;
    const ToolResult gnome = RunTool({"wl-paste", "--no-newline", "--type", "x-special/gnome-copied-files"});
    EXPECT_EQ(gnome.out, platform::GnomeCopiedFiles(copied));
    const ToolResult x11 = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"});
    EXPECT_EQ(x11.out, list);

    // Quitting while owning the clipboard is a clean exit; both files stay.
    Chord("q");
    const std::optional<int> exit = program->Wait(10s);
    ASSERT_TRUE(exit) << "did not quit";
    EXPECT_EQ(*exit, 0);
    EXPECT_TRUE(fs::exists(dropped[0]));
    EXPECT_TRUE(fs::exists(copied));
}

// A Wayland window that covers the output, as a maximised file manager does. KWin's bridge drops
// there while XWayland still reports the button held, and the pointer does not come back over an
// X11 window: the bridge's fetch must end the drag. Then the user closes the window and goes back
// to the program, where a drag still in flight would end cancelled and take the file with it,
// from under a file manager that copies it later.
TEST_F(Nested, DropOntoAWaylandWindowThatCoversTheOutput) {
    Process target({"/usr/bin/python3", WAYLAND_TARGET_PY, "--dir", home.Root().string(), "--maximize"},
                   {{"GDK_BACKEND", "wayland"}}, home.Root() / "target.txt");
    ASSERT_TRUE(Eventually([&] { return fs::exists(home.Root() / "target.ready"); }, 20s))
        << ReadFile(home.Root() / "target.txt");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const int belowY = y0 + height + 30;
    ASSERT_LT(belowY, 790) << "no room below the program's window";

    // Select, press inside the selection, carry it straight down out of the program's window: the
    // Wayland window is all around it.
    Select();
    MoveTo(x0 + 520, y0 + kWaveY);
    Press();
    for (int y = y0 + kWaveY + 20; y < belowY; y += 60) MoveTo(x0 + 520, y);
    MoveTo(x0 + 520, belowY);
    ASSERT_TRUE(Eventually([&] { return ReadFile(home.Root() / "target.log").find("types ") != std::string::npos; }, 3s))
        << "the Wayland window never saw the drag";
    std::this_thread::sleep_for(400ms);
    Host({"mouseup", "1"});
    ASSERT_TRUE(Eventually([&] { return fs::exists(home.Root() / "target.data"); }))
        << ReadFile(home.Root() / "target.log");

    // KWin's bridge keeps its proxy window under the pointer for about 2 s after its drop; a drag
    // still in flight meets it again on the way back, and drops there. Once XWayland sees nothing
    // under the pointer, such a drag is a drag over nothing. (mutter's proxy stays while the pointer
    // is over a Wayland window, and there the release reaches the X server anyway.)
    if (compositor == "kwin") {
        const std::string root = NestedRoot();
        auto overNothing = [&] {
            return RunTool(AsClient({"xdotool", "getmouselocation", "--shell"})).out.find("WINDOW=" + root + "\n") !=
                   std::string::npos;
        };
        ASSERT_TRUE(Eventually(overNothing, 10s)) << RunTool(AsClient({"xdotool", "getmouselocation"})).out;
    }
    ASSERT_EQ(::kill(target.Pid(), SIGUSR1), 0);
    ASSERT_TRUE(Eventually([&] { return ReadFile(home.Root() / "target.log").find("hidden") != std::string::npos; }));
    MoveTo(x0 + 520, y0 + 8);
    Host({"click", "1", "sleep", "0.5"});
    Chord("q");
    const std::optional<int> exit = program->Wait(10s);
    ASSERT_TRUE(exit) << "did not quit";
    EXPECT_EQ(*exit, 0);

    const std::vector<fs::path> dropped = FilesIn(home.Root() / "home" / "Music" / "Wavepluck", ".wav");
    ASSERT_EQ(dropped.size(), 1u) << "the dropped file was kept";
    EXPECT_EQ(ReadFile(home.Root() / "target.data"), platform::FileUriList(dropped[0]));
    const Wav24 wav = ReadWav24(dropped[0]);
    EXPECT_EQ(wav.channels, 2) << "stereo";
    EXPECT_EQ(wav.bits, 24) << "24-bit";
    EXPECT_GT(wav.frames, 0u) << "the selection, whole";
}

// sway 1.7 bridges no X11 drag to Wayland windows, so there Ctrl+C is the only way out. Like KWin, it
// takes an X11 CLIPBOARD owner only while an X11 window has the keyboard, which the program has here.
TEST_F(Nested, CopyReachesWaylandClients) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    // Select a stretch of the (silent) history, then copy it.
    Select();
    Chord("c");
    const fs::path folder = home.Root() / "home" / "Music" / "Wavepluck";
    ASSERT_TRUE(Eventually([&] { return FilesIn(folder, ".wav").size() == 1; })) << "no copy written";
    const fs::path copied = FilesIn(folder, ".wav")[0];
    const Wav24 wav = ReadWav24(copied);
    EXPECT_EQ(wav.channels, 2) << "stereo";
    EXPECT_EQ(wav.bits, 24) << "24-bit";

    const std::string list = platform::FileUriList(copied);
    ToolResult uris;
    EXPECT_TRUE(Eventually([&] {
        uris = RunTool(AsClient({"wl-paste", "--no-newline", "--type", "text/uri-list"}));
        return uris.exitCode == 0 && uris.out == list;
    })) << "wl-paste read \"" << uris.out << "\"";
    const ToolResult types = RunTool(AsClient({"wl-paste", "--list-types"}));
    EXPECT_NE(types.out.find("text/uri-list"), std::string::npos) << types.out;
    EXPECT_NE(types.out.find("x-special/gnome-copied-files"), std::string::npos) << types.out;
    const ToolResult gnome = RunTool(AsClient({"wl-paste", "--no-newline", "--type", "x-special/gnome-copied-files"}));
    EXPECT_EQ(gnome.out, platform::GnomeCopiedFiles(copied));

    Chord("q");
    const std::optional<int> exit = program->Wait(10s);
    ASSERT_TRUE(exit) << "did not quit";
    EXPECT_EQ(*exit, 0);
    EXPECT_TRUE(fs::exists(copied)) << "a copied file is kept";
}

}  // namespace
}  // namespace e2e
