// The clipboard on X11: the program (the drag harness in its place) owns CLIPBOARD with one file,
// and a reader of another program (xclip) gets it in every form it asks for, until the program quits.
// Run under scripts/with-xvfb.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_uri.h"
#include "tests/platform/x11_rig.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_rig::Lines;
using x11_rig::With;

std::optional<std::string> Paste(const char* type, const fs::path& scratch) {
    return x11_rig::Output({"xclip", "-o", "-selection", "clipboard", "-t", type}, scratch);
}

// A file in a folder the user named; `plainIsPath`: the plain-text forms carry its path, else its URI.
struct Copied {
    const char* name;
    const char* folder;
    bool plainIsPath;
};

void PrintTo(const Copied& c, std::ostream* os) { *os << c.name; }

class ClipboardTest : public testing::TestWithParam<Copied> {};

// The plain-text forms never end in a line break (a terminal would run the pasted line) and never
// carry a control character of the path (a folder name may hold a newline): then the URI stands in.
TEST_P(ClipboardTest, ReadersGetTheFileInEveryOfferedFormUntilTheProgramQuits) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under scripts/with-xvfb)";
    TempDir tmp;
    const fs::path folder = tmp.path() / GetParam().folder;
    fs::create_directories(folder);
    const fs::path file = folder / "Wavepluck take \xC3\xBC #1.wav";
    std::ofstream(file) << "RIFF";
    const fs::path log = tmp.path() / "harness.log";
    const fs::path scratch = tmp.path() / "paste";
    const pid_t harness = x11_rig::Spawn({DRAG_HARNESS_PATH, "--file", file.string(), "--log", log.string(), "--ready",
                                          (tmp.path() / "harness.ready").string(), "--copy", "4000"});
    ASSERT_GT(harness, 0);
    ASSERT_TRUE(x11_rig::WaitForFile(tmp.path() / "harness.ready", 30s));
    for (int i = 0; i < 100 && With(Lines(log), "copied").empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(With(Lines(log), "copied"), std::vector<std::string>{"copied 1"});

    const std::string uriList = platform::FileUriList(file);
    const std::string plain = GetParam().plainIsPath ? file.string() : platform::FileUri(file);
    struct Case { const char* type; std::string data; };
    const Case cases[] = {
        {"text/uri-list", uriList},
        {"x-special/gnome-copied-files", platform::GnomeCopiedFiles(file)},
        {"text/plain", plain},
        {"UTF8_STRING", plain},
        {"text/plain;charset=utf-8", plain},
    };
    for (const Case& c : cases) EXPECT_EQ(Paste(c.type, scratch), c.data) << c.type;
    const std::optional<std::string> targets = Paste("TARGETS", scratch);
    ASSERT_TRUE(targets);
    for (const Case& c : cases) EXPECT_NE(targets->find(c.type), std::string::npos) << *targets;
    EXPECT_FALSE(Paste("image/png", scratch)) << "a type not offered is refused";

    // Quitting gives the clipboard up cleanly: nothing of ours is left to paste.
    EXPECT_EQ(x11_rig::WaitExit(harness, 20s), 0);
    EXPECT_EQ(With(Lines(log), "quit").size(), 1u);
    EXPECT_FALSE(Paste("text/uri-list", scratch));
    EXPECT_TRUE(fs::exists(file));
}

// A long file is put on the clipboard as soon as it is begun (the desktop takes a new owner only
// while the window has the focus) and written meanwhile: a paste of it waits until it is whole and
// then gets it; one of a file whose write failed is refused, and the clipboard is given up. The
// list of types is answered at once.
TEST(ClipboardWritingTest, PastesOfAFileBeingWrittenWaitUntilItIsWhole) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under scripts/with-xvfb)";
    for (const char* ending : {"whole", "broken"}) {
        SCOPED_TRACE(ending);
        TempDir tmp;
        const fs::path file = tmp.path() / "Wavepluck long take.wav";
        std::ofstream(file) << "RIFF";
        const fs::path log = tmp.path() / "harness.log";
        const fs::path trigger = tmp.path() / "written";
        const pid_t harness =
            x11_rig::Spawn({DRAG_HARNESS_PATH, "--file", file.string(), "--log", log.string(), "--ready",
                            (tmp.path() / "harness.ready").string(), "--copy", "6000", "--writing", trigger.string()});
        ASSERT_GT(harness, 0);
        ASSERT_TRUE(x11_rig::WaitForFile(tmp.path() / "harness.ready", 30s));
        for (int i = 0; i < 100 && With(Lines(log), "copied").empty(); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_EQ(With(Lines(log), "copied"), std::vector<std::string>{"copied 1"});

        const std::optional<std::string> targets = Paste("TARGETS", tmp.path() / "targets");
        ASSERT_TRUE(targets) << "the list of types waits for nothing";
        EXPECT_NE(targets->find("text/uri-list"), std::string::npos);
        auto paste = std::async(std::launch::async, [&] { return Paste("text/uri-list", tmp.path() / "paste"); });
        EXPECT_EQ(paste.wait_for(1500ms), std::future_status::timeout) << "pasted a file not yet whole";
        std::ofstream(trigger) << ending;
        const std::optional<std::string> pasted = paste.get();
        ASSERT_EQ(With(Lines(log), "written").size(), 1u);
        if (std::string(ending) == "whole") {
            EXPECT_EQ(pasted, platform::FileUriList(file));
            EXPECT_EQ(Paste("text/plain", tmp.path() / "again"), file.string()) << "later pastes at once";
        } else {
            EXPECT_FALSE(pasted);
            EXPECT_FALSE(Paste("text/uri-list", tmp.path() / "again")) << "the clipboard still offers it";
        }
        EXPECT_EQ(x11_rig::WaitExit(harness, 20s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, ClipboardTest,
                         testing::Values(Copied{"Utf8", "M\xC3\xBAsica", true},
                                         Copied{"Newline", "two\nlines", false},
                                         Copied{"Escape", "esc\x1B[0m", false},
                                         Copied{"NotUtf8", "latin1 \xFA", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
