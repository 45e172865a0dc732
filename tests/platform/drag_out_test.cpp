// The X11 drag-out end to end: the drag harness (a GLFW window calling DragFileOut) and the XDND
// drop target run as separate programs on a private X server, and xdotool moves the real pointer.
// Run under scripts/with-xvfb; the harness's log says what the caller was told, the target's log
// what a receiving application saw.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "tests/platform/x11_rig.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11_rig::Lines;
using x11_rig::With;

// "first Dropped 123" -> "Dropped": the word after `which`.
std::vector<std::string> Results(const std::vector<std::string>& lines, const std::string& which) {
    std::vector<std::string> out;
    for (const auto& l : With(lines, which + " ")) {
        std::istringstream in(l.substr(which.size() + 1));
        std::string word;
        in >> word;
        out.push_back(word);
    }
    return out;
}

long long TimeOf(const std::string& line) { return std::stoll(line.substr(line.rfind(' ') + 1)); }

enum class Gesture {
    OntoTarget,         // press in the harness, move across onto the target, release there
    ReleaseUnmoved,     // press and release without moving
    OntoRoot,           // move onto the bare root window and release there
    WithinOwnWindow,    // move inside the harness's own window and release there
    EscapeOverTarget,   // onto the target, Escape once it could accept, then release there
    ControlLetGo,       // Control held at the press and let go over the target, then released there
};

// What has happened before the button comes up over the target: a line beginning with `prefix` in
// the target's log, or in the harness's.
struct ReleaseAfter {
    std::string prefix = "data";  // the target holds the data, or was refused it
    bool inHarnessLog = false;
};

struct DragRecord {
    std::vector<std::string> harness;  // the harness's log
    std::vector<std::string> target;   // the target's log
    std::string targetData;            // the URI list the target held at the drop
    long long mouseUpAt = 0;           // when xdotool was asked to release
};

class DragOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under scripts/with-xvfb)";
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
        // A name that needs percent-encoding: a space, a non-ASCII letter, '#' and '%'.
        file = dir / "Wavepluck take \xC3\xBC #1 100%.wav";
        std::ofstream(file) << "RIFF";
    }
    void TearDown() override {
        target.Stop();
    }

    void StartTarget(const std::vector<std::string>& flags) {
        ASSERT_TRUE(target.Start(dir, flags)) << "the drop target did not come up";
    }
    // Between the cases of one test: a fresh target and fresh logs; the dragged file stays.
    void EndRound() {
        target.Stop();
        fs::remove(dir / "harness.log");
        fs::remove(dir / "harness.ready");
    }

    // Starts the harness, performs the gesture and waits for the harness to end.
    DragRecord Drag(Gesture gesture, std::vector<std::string> harnessFlags = {}, bool holdShift = false,
                    const ReleaseAfter& releaseAfter = {}) {
        DragRecord run;
        std::vector<std::string> args = {DRAG_HARNESS_PATH, "--file", file.string(), "--log",
                                         (dir / "harness.log").string(), "--ready", (dir / "harness.ready").string()};
        args.insert(args.end(), harnessFlags.begin(), harnessFlags.end());
        const pid_t harness = x11_rig::Spawn(args);
        EXPECT_GT(harness, 0);
        EXPECT_TRUE(x11_rig::WaitForFile(dir / "harness.ready", 30s));
        const std::string window = Lines(dir / "harness.ready").at(0);
        EXPECT_TRUE(x11_rig::Xdotool({"windowmove", "--sync", window, "0", "0"}));
        std::this_thread::sleep_for(100ms);

        std::vector<std::string> press = {"mousemove", "--window", window, "50", "50", "sleep", "0.1", "mousedown", "1",
                                          "sleep", "0.15"};
        if (gesture == Gesture::ControlLetGo) press.insert(press.begin() + 7, {"keydown", "ctrl", "sleep", "0.05"});
        if (holdShift) press.insert(press.end(), {"keydown", "shift"});
        EXPECT_TRUE(x11_rig::Xdotool(press));
        if (gesture != Gesture::ReleaseUnmoved) {
            // Small steps inside our window first: the drag begins with the first motion.
            std::vector<std::string> moves = {"mousemove", "--window", window, "60", "52", "sleep", "0.05",
                                              "mousemove", "--window", window, "110", "60", "sleep", "0.05",
                                              "mousemove", "--window", window, "160", "70", "sleep", "0.05"};
            if (gesture == Gesture::WithinOwnWindow) {
                moves.insert(moves.end(), {"sleep", "0.05", "mousemove", "--window", window, "250", "180"});
            } else if (gesture == Gesture::OntoTarget || gesture == Gesture::EscapeOverTarget || gesture == Gesture::ControlLetGo) {
                const std::string& to = target.Window();
                moves.insert(moves.end(), {"mousemove", "--window", to, "40", "40", "sleep", "0.05",
                                           "mousemove", "--window", to, "150", "150", "sleep", "0.05",
                                           "mousemove", "--window", to, "200", "210"});
                if (gesture == Gesture::EscapeOverTarget) {
                    moves.insert(moves.end(), {"sleep", "0.4", "keydown", "Escape", "sleep", "0.05", "keyup", "Escape"});
                }
                if (gesture == Gesture::ControlLetGo) moves.insert(moves.end(), {"sleep", "0.1", "keyup", "ctrl"});
            } else if (gesture == Gesture::OntoRoot) {
                moves.insert(moves.end(), {"mousemove", "600", "700", "sleep", "0.05", "mousemove", "640", "720"});
            }
            EXPECT_TRUE(x11_rig::Xdotool(moves));
        }
        if (gesture == Gesture::OntoTarget) {
            // Normally a few tens of milliseconds; the deadline only keeps a fault from hanging.
            const auto seen = [&] {
                return !With(releaseAfter.inHarnessLog ? Lines(dir / "harness.log") : target.Log(),
                             releaseAfter.prefix).empty();
            };
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(seen()) << "released before \"" << releaseAfter.prefix << "\"";
            // A target's answer reaches the source with the next position, which the source sends
            // again every 100 ms until it is accepted: three of those.
            if (!releaseAfter.inHarnessLog) std::this_thread::sleep_for(300ms);
        } else {
            // Held there a while: whatever would wrongly happen (a drop, an answer) has time to.
            std::this_thread::sleep_for(400ms);
        }
        run.mouseUpAt = x11_rig::NowNs();
        EXPECT_TRUE(x11_rig::Xdotool({"mouseup", "1"}));
        if (holdShift) {
            EXPECT_TRUE(x11_rig::Xdotool({"keyup", "shift"}));
        }

        EXPECT_EQ(x11_rig::WaitExit(harness, 20s), 0) << "the harness did not end";
        run.harness = Lines(dir / "harness.log");
        run.target = target.Log();
        run.targetData = target.Data();
        return run;
    }

    std::string FileUri() const {
        return "file://" + dir.string() + "/Wavepluck%20take%20%C3%BC%20%231%20100%25.wav\r\n";
    }

    TempDir tmp;
    fs::path dir;
    fs::path file;
    x11_rig::DropTarget target;
};

TEST_F(DragOutTest, DropOnATargetIsDroppedAndHandsItTheFileAsACopy) {
    struct Case { const char* name; std::vector<std::string> targetFlags; bool holdShift; std::string data; };
    const std::string uriList = FileUri();
    const std::string copied = "copy\n" + uriList.substr(0, uriList.size() - 2);
    const Case cases[] = {
        {"plain", {}, false, uriList},
        {"shift held (asks for a move in some toolkits)", {}, true, uriList},
        {"target answers only positions", {"--answer-only-positions"}, false, uriList},
        {"target that reads only text", {"--want", "text/plain"}, false, file.string()},
        {"target that reads GNOME's copied files", {"--want", "x-special/gnome-copied-files"}, false, copied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartTarget(c.targetFlags));
        const DragRecord run = Drag(Gesture::OntoTarget, {}, c.holdShift);

        EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
        EXPECT_EQ(run.targetData, c.data);
        // No empty slot (a bridge would offer it as the type ""), and the list says the same.
        const std::string types = "text/uri-list,text/plain,x-special/gnome-copied-files";
        EXPECT_EQ(With(run.target, "enter"),
                  std::vector<std::string>{"enter version=5 slots=" + types + " types=" + types});
        EXPECT_EQ(With(run.target, "action"), std::vector<std::string>{"action XdndActionCopy"});
        EXPECT_EQ(With(run.target, "drop").size(), 1u);
        EXPECT_TRUE(With(run.target, "leave").empty());
        EXPECT_TRUE(fs::exists(file)) << "the drag-out never touches the file";
        // GLFW saw the button go up: the interface is not left with a stuck button.
        ASSERT_EQ(With(run.harness, "release").size(), 1u);

        const auto dropped = With(run.harness, "first Dropped");
        if (!dropped.empty()) {
            // Only the release drops: a fetch to decide on a position never does.
            EXPECT_GT(TimeOf(dropped[0]), TimeOf(With(run.harness, "release")[0]));
            const double fromMouseUp = (TimeOf(dropped[0]) - run.mouseUpAt) / 1e6;
            const double fromRelease = (TimeOf(dropped[0]) - TimeOf(With(run.harness, "release")[0])) / 1e6;
            RecordProperty("release_to_dropped_ms", std::to_string(fromRelease));
            std::printf("release -> Dropped: %.1f ms after xdotool's mouseup, %.1f ms after GLFW saw it\n",
                        fromMouseUp, fromRelease);
        }
        EndRound();
    }
}

TEST_F(DragOutTest, EndingsWithoutADropAreCancelled) {
    struct Case {
        const char* name;
        Gesture gesture;
        std::vector<std::string> targetFlags, harnessFlags;
        bool targetSawDrag;
    };
    const Case cases[] = {
        {"button already up at the call", Gesture::ReleaseUnmoved, {}, {"--call-on-release"}, false},
        {"button up before any motion", Gesture::ReleaseUnmoved, {}, {}, false},
        {"released over the bare root window", Gesture::OntoRoot, {}, {}, false},
        // GLFW marks our window XdndAware; it must not take its own drag.
        {"released over our own window", Gesture::WithinOwnWindow, {}, {}, false},
        {"target refuses", Gesture::OntoTarget, {"--refuse"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartTarget(c.targetFlags));
        const DragRecord run = Drag(c.gesture, c.harnessFlags);
        EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Cancelled"});
        EXPECT_TRUE(With(run.harness, "not answered").empty());
        EXPECT_TRUE(With(run.target, "drop").empty());
        EXPECT_EQ(With(run.target, "enter").size(), c.targetSawDrag ? 1u : 0u);
        EXPECT_EQ(With(run.target, "leave").size(), c.targetSawDrag ? 1u : 0u) << "a target is told we left";
        EXPECT_TRUE(fs::exists(file));
        EndRound();
    }
}

// A frame that is slow to come asks for the drag only after the pointer has reached the target and
// stopped there. The drag still begins, reaches the target and drops when the button comes up.
TEST_F(DragOutTest, DragAskedForOnlyOnceThePointerRestsOverTheTargetIsDropped) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({}));
    const DragRecord run = Drag(Gesture::OntoTarget, {"--call-at-rest"});
    ASSERT_EQ(With(run.harness, "called at rest").size(), 1u) << "the pointer never rested while held";
    EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
    EXPECT_EQ(With(run.target, "enter").size(), 1u);
    EXPECT_EQ(With(run.target, "drop").size(), 1u);
    EXPECT_EQ(run.targetData, FileUri());
}

// KWin's bridge drops on the Wayland side while the X server still reports the button held, and
// only fetches the data: the drag ends Dropped then, before the button comes up, with the file kept.
TEST_F(DragOutTest, FetchFromABridgeThatAcceptedEndsTheDragWhileTheButtonIsHeld) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({"--bridge"}));
    const DragRecord run = Drag(Gesture::OntoTarget, {}, false, {"first ", true});
    ASSERT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
    EXPECT_LT(TimeOf(With(run.harness, "first Dropped")[0]), run.mouseUpAt);
    EXPECT_EQ(With(run.target, "fetch unasked").size(), 1u);
    EXPECT_EQ(With(run.target, "drop").size(), 1u);
    EXPECT_EQ(With(run.target, "finished"), std::vector<std::string>{"finished success=1"});
    EXPECT_EQ(run.targetData, FileUri());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DragOutTest, TargetReportingFailureIsCancelled) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({"--fail"}));
    const DragRecord run = Drag(Gesture::OntoTarget);
    EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Cancelled"});
    EXPECT_EQ(With(run.target, "finished"), std::vector<std::string>{"finished success=0"});
}

TEST_F(DragOutTest, TargetThatDiesAfterTheDropCountsAsDroppedSoTheFileStays) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({"--exit-on-drop"}));
    const DragRecord run = Drag(Gesture::OntoTarget);
    EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
    EXPECT_EQ(With(run.target, "drop").size(), 1u);
}

TEST_F(DragOutTest, SecondDragWhileOneIsUnderWayIsUnavailableAndTheFirstCompletes) {
    for (const char* when : {"pending", "moving"}) {
        SCOPED_TRACE(when);
        ASSERT_NO_FATAL_FAILURE(StartTarget({}));
        const DragRecord run = Drag(Gesture::OntoTarget, {"--second", when});
        EXPECT_EQ(Results(run.harness, "second"), std::vector<std::string>{"Unavailable"});
        EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
        EXPECT_EQ(With(run.target, "enter").size(), 1u);
        EXPECT_EQ(run.targetData, FileUri());
        EndRound();
    }
}

TEST_F(DragOutTest, QuittingDuringADragCallsNothingBackAndTellsTheTarget) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({}));
    const DragRecord run = Drag(Gesture::OntoTarget, {"--quit-while-active"}, false, {"quit", true});
    ASSERT_EQ(With(run.harness, "quit"), std::vector<std::string>{"quit"}) << "the drag was still under way";
    EXPECT_TRUE(Results(run.harness, "first").empty());
    EXPECT_EQ(With(run.target, "enter").size(), 1u);
    EXPECT_EQ(With(run.target, "leave").size(), 1u);
    EXPECT_TRUE(With(run.target, "drop").empty());
}

TEST_F(DragOutTest, WithoutADisplayTheDragIsUnavailable) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t harness = x11_rig::Spawn({DRAG_HARNESS_PATH, "--file", file.string(), "--log",
                                          (dir / "harness.log").string(), "--ready", (dir / "harness.ready").string()},
                                         envp.data());
    ASSERT_GT(harness, 0);
    EXPECT_EQ(x11_rig::WaitExit(harness, 10s), 0);
    const auto log = Lines(dir / "harness.log");
    EXPECT_EQ(With(log, "no display").size(), 1u);
    EXPECT_EQ(Results(log, "first"), std::vector<std::string>{"Unavailable"});
}

// Escape belongs to the drag, as in every toolkit's: the target is told we left and nothing is
// dropped, though the button comes up over a target that accepted; the caller hears Cancelled (and
// deletes the file) at the Escape.
TEST_F(DragOutTest, EscapeCancelsTheDragBeforeTheRelease) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({}));
    const DragRecord run = Drag(Gesture::EscapeOverTarget);
    ASSERT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Cancelled"});
    EXPECT_LT(TimeOf(With(run.harness, "first Cancelled")[0]), run.mouseUpAt);
    EXPECT_EQ(With(run.target, "enter").size(), 1u);
    EXPECT_FALSE(With(run.target, "data file://").empty()) << "the target had the data and could accept";
    EXPECT_EQ(With(run.target, "leave").size(), 1u);
    EXPECT_TRUE(With(run.target, "drop").empty());
    EXPECT_EQ(With(run.harness, "release").size(), 1u) << "GLFW saw the button go up";
}

// The drag holds the keyboard, but a key let go during it is let go in our window too: Control
// held when the drag began must not stay down there (a later C would copy).
TEST_F(DragOutTest, KeyLetGoDuringTheDragIsLetGoInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(StartTarget({}));
    const DragRecord run = Drag(Gesture::ControlLetGo);
    ASSERT_EQ(With(run.harness, "key control down").size(), 1u) << "the window never saw Control go down";
    EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
    EXPECT_EQ(With(run.harness, "key control up").size(), 1u);
}

// A cancelled drag's file is deleted by the caller: a request that comes after the outcome must
// not be handed its name.
TEST_F(DragOutTest, ADragThatEndedNoLongerOffersItsFile) {
    struct Case { const char* name; Gesture gesture; std::vector<std::string> targetFlags; };
    const Case cases[] = {
        {"target refused", Gesture::OntoTarget, {"--refuse", "--fetch-after-leave"}},
        {"escape", Gesture::EscapeOverTarget, {"--fetch-after-leave"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartTarget(c.targetFlags));
        const DragRecord run = Drag(c.gesture);
        EXPECT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Cancelled"});
        EXPECT_EQ(With(run.target, "late data"), std::vector<std::string>{"late data refused"});
        EndRound();
    }
}

// Only the release drops onto a target the X server sees: neither a slow target that reads the data
// again for a position asked twice (after accepting the first), nor another window asking for the
// data while the drag runs, makes a drop while the button is held.
TEST_F(DragOutTest, DataRequestsWhileTheButtonIsHeldDropNothing) {
    struct Case { const char* name; std::vector<std::string> targetFlags; const char* fetch; };
    const Case cases[] = {
        {"target slower than the repeated position", {"--slow-read", "150"}, "data file://"},
        {"another window asks", {"--bridge", "--from-other-window"}, "fetch unasked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartTarget(c.targetFlags));
        const DragRecord run = Drag(Gesture::OntoTarget);
        ASSERT_EQ(Results(run.harness, "first"), std::vector<std::string>{"Dropped"});
        ASSERT_EQ(With(run.harness, "release").size(), 1u);
        EXPECT_GT(TimeOf(With(run.harness, "first Dropped")[0]), TimeOf(With(run.harness, "release")[0]));
        EXPECT_GE(With(run.target, c.fetch).size(), 1u) << "the request came while the button was held";
        EXPECT_EQ(With(run.target, "drop").size(), 1u);
        EXPECT_EQ(run.targetData, FileUri());
        EndRound();
    }
}

// A long file is handed to the drag as soon as it is begun. Released over a target while it is
// still being written, no target is handed its name (the target asked, and waits), and the drag
// outlasts the half second a target gets to accept; once the file is whole the target gets it and
// the drop follows. A write that fails instead ends the drag as Cancelled (the caller deletes the
// file) and the waiting target is refused.
TEST_F(DragOutTest, AFileStillBeingWrittenIsHandedToTheTargetOnlyOnceWhole) {
    struct Case { const char* ending; const char* result; };
    const Case cases[] = {{"whole", "Dropped"}, {"broken", "Cancelled"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        ASSERT_NO_FATAL_FAILURE(StartTarget({}));
        const fs::path trigger = dir / "written";
        struct Before { std::vector<std::string> harness, target; };
        auto writer = std::async(std::launch::async, [&] {
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            while (With(Lines(dir / "harness.log"), "release").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(1200ms);
            Before before{Lines(dir / "harness.log"), target.Log()};
            std::ofstream(trigger) << c.ending;
            return before;
        });
        const DragRecord run = Drag(Gesture::OntoTarget, {"--writing", trigger.string()}, false, {"enter"});
        const Before before = writer.get();

        ASSERT_EQ(With(before.harness, "release").size(), 1u) << "released while the file was being written";
        EXPECT_TRUE(With(before.target, "data").empty()) << "handed the name of a file not yet whole";
        EXPECT_TRUE(Results(before.harness, "first").empty()) << "the drag ended before the file did";
        EXPECT_TRUE(With(before.target, "drop").empty());

        ASSERT_EQ(Results(run.harness, "first"), std::vector<std::string>{c.result});
        const auto written = With(run.harness, "written");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_GT(TimeOf(With(run.harness, "first")[0]), TimeOf(written[0]));
        if (std::string(c.ending) == "whole") {
            EXPECT_EQ(run.targetData, FileUri());
            EXPECT_EQ(With(run.target, "drop").size(), 1u);
            EXPECT_EQ(With(run.target, "finished"), std::vector<std::string>{"finished success=1"});
        } else {
            EXPECT_EQ(With(run.target, "data"), std::vector<std::string>{"data refused"});
            EXPECT_TRUE(With(run.target, "drop").empty());
            EXPECT_EQ(With(run.target, "leave").size(), 1u) << "a target is told we left";
        }
        fs::remove(trigger);
        EndRound();
    }
}

// In this process no window was ever set.
TEST(DragOutWithoutWindowTest, AnswersUnavailableBeforeReturning) {
    std::vector<platform::DragResult> got;
    platform::DragFileOut("/tmp/x.wav", [&got](platform::DragResult r) { got.push_back(r); });
    EXPECT_EQ(got, std::vector<platform::DragResult>{platform::DragResult::Unavailable});
    EXPECT_FALSE(platform_linux::DragOutBusy());
    platform_linux::PumpDragOut();
    platform_linux::ShutdownDragOut();
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace
