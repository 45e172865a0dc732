// The Linux platform services against stand-in helper programs: fake zenity, kdialog, dbus-send
// and xdg-open on a private PATH record how they were started and answer as told.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/control_socket.h"
#include "platform/linux/modal_wait.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// One recorded start of a fake: its name and arguments.
struct Call {
    std::string program;
    std::vector<std::string> args;
};

// A private home (root()/home, settings under root()/config) and a PATH of stand-ins only.
class Services : public TempHome {
protected:
    // PATH holds only root()/bin, so a helper installed on the machine cannot be found and a test
    // sees just the fakes it made. No desktop is named either, so the machine's own desktop cannot
    // sway the choice of picker.
    Services() : path_("PATH", (root() / "bin").string()), desktop_("XDG_CURRENT_DESKTOP", std::nullopt) {
        std::filesystem::create_directories(root() / "bin");
    }
    // A test's redraw callback captures that test's locals by reference. Clearing it here keeps it
    // from being called once they are gone, even if the test ended early.
    ~Services() override { platform_linux::SetLastFrameRedraw(nullptr); }

    // A fake helper: records its start, waits `seconds`, prints `out`, exits with `status`.
    void Fake(const std::string& name, const std::string& out = "", int status = 0, double seconds = 0) {
        const auto file = root() / "bin" / name;
        // Opening truncates, so a second Fake() of the same name replaces the earlier answer while
        // the log keeps growing.
        std::ofstream script(file);
        // A record is the name, one line per argument, then "--", appended before any sleep, so a
        // call shows in the log while the helper still runs. Calls() splits on lines: an argument
        // holding a newline would read as two, and one that is exactly "--" would end the record
        // early.
        script << "#!/bin/sh\n"
               << "{ echo '" << name << "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--'; } >> '"
               << Log().string() << "'\n";
        // The absolute path is needed because the script inherits a PATH without sleep.
        if (seconds > 0) script << "/bin/sleep " << seconds << "\n";
        // `out` is pasted between single quotes, so it must not contain one. Printing it through
        // %s leaves any percent sign or backslash in it as it stands.
        script << "printf '%s' '" << out << "'\n"
               << "exit " << status << "\n";
        // Closing flushes the script and gives up the write handle; Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    std::filesystem::path Log() const { return root() / "calls.log"; }

    // Only records closed by "--" are returned, so a helper caught halfway through writing is not
    // counted. A log that does not exist yet gives an empty list.
    std::vector<Call> Calls() const {
        std::ifstream in(Log());
        std::vector<Call> calls;
        Call current;
        bool named = false;
        for (std::string line; std::getline(in, line);) {
            if (line == "--") {
                calls.push_back(current);
                current = {};
                named = false;
            } else if (!named) {
                current.program = line;
                named = true;
            } else {
                current.args.push_back(line);
            }
        }
        return calls;
    }

    // The reveal runs its helpers on a thread of its own: wait until `n` calls were recorded
    // and every child is reaped.
    std::vector<Call> AwaitCalls(size_t n) const {
        // On timeout the calls seen so far are returned, and the caller's check of the count
        // reports the failure.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (Calls().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // Helpers log at their start, so having `n` records does not mean they have exited.
        AwaitNoChildren();
        std::this_thread::sleep_for(100ms);  // a further call would show by now
        return Calls();
    }

    // True once no child of this process is left, zombie or running.
    static bool AwaitNoChildren() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            siginfo_t info{};
            // Looks without reaping: a zombie left by the services would still be found.
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
            // Reaching this point means a child still exists, either running or exited but not yet
            // reaped; only ECHILD says there is none.
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    ScopedEnv path_, desktop_;
};

TEST_F(Services, PickFolderReturnsTheFolderZenityPrints) {
    // The newline ends the helper's output and is not part of the path, while the space inside the
    // name must survive.
    Fake("zenity", "/data/My Loops\n");
    std::filesystem::create_directories(root() / "start");
    ASSERT_TRUE(platform::HasFolderPicker());

    const auto picked = platform::PickFolder(root() / "start");
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, "/data/My Loops");

    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "zenity");
    const std::vector<std::string> expected{"--file-selection", "--directory", "--title=Folder for captured WAV files",
                                            "--filename=" + (root() / "start").string() + "/"};
    EXPECT_EQ(calls[0].args, expected);
    EXPECT_TRUE(AwaitNoChildren()) << "the picker was not reaped";
}

TEST_F(Services, PickFolderGivesNothingWhenCancelledOrWhenNothingWasPrinted) {
    struct Case {
        const char* out;
        int status;
    };
    // A failing status outweighs a printed path, and success with nothing but a newline is still
    // no choice. The last case runs `exit -1`, which ends non-zero whether the shell wraps it to
    // 255 or rejects the number.
    for (const Case c : {Case{"", 1}, Case{"/chosen\n", 1}, Case{"", 0}, Case{"\n", 0}, Case{"/chosen\n", -1}}) {
        Fake("zenity", c.out, c.status);
        EXPECT_FALSE(platform::PickFolder({})) << c.out << " exit " << c.status;
    }
    EXPECT_TRUE(AwaitNoChildren());
}

TEST_F(Services, PickFolderOpensAtItsOwnPlaceWhenTheStartIsMissingOrEmpty) {
    Fake("zenity", "/x\n");
    EXPECT_EQ(platform::PickFolder(root() / "no such folder"), std::filesystem::path("/x"));
    EXPECT_EQ(platform::PickFolder({}), std::filesystem::path("/x"));
    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u) << "the picker did not run for each";
    for (const Call& call : calls) {
        EXPECT_EQ(call.program, "zenity");
        // rfind with position 0 can match only at the start, so this says that no argument begins
        // with --filename.
        for (const std::string& arg : call.args) EXPECT_NE(arg.rfind("--filename", 0), 0u) << arg;
    }
}

TEST_F(Services, PickFolderUsesKdialogWithoutZenityOrOnKde) {
    Fake("kdialog", "/from/kde\n");
    std::filesystem::create_directories(root() / "start");
    EXPECT_EQ(platform::PickFolder(root() / "start"), std::filesystem::path("/from/kde"));

    // From here both pickers are on PATH. The next call expects zenity, so the lookup must be made
    // afresh for each pick, and kdialog comes first only when the desktop is KDE.
    Fake("zenity", "/from/gnome\n");
    EXPECT_EQ(platform::PickFolder({}), std::filesystem::path("/from/gnome"));
    {
        ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
        EXPECT_EQ(platform::PickFolder({}), std::filesystem::path("/from/kde"));
    }

    const std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    const std::vector<std::string> first{"--title", "Folder for captured WAV files", "--getexistingdirectory",
                                         (root() / "start").string()};
    EXPECT_EQ(calls[0].args, first);
    EXPECT_EQ(calls[1].program, "zenity");
    EXPECT_EQ(calls[2].program, "kdialog");
}

TEST_F(Services, WithoutAPickerThereIsNothingToPick) {
    // No fake has been made yet, so the only directory on PATH is empty.
    EXPECT_FALSE(platform::HasFolderPicker());
    EXPECT_FALSE(platform::PickFolder(root()));
    // A file of that name that cannot be run is no picker either.
    std::ofstream(root() / "bin" / "zenity") << "#!/bin/sh\n";
    EXPECT_FALSE(platform::HasFolderPicker());
}

TEST_F(Services, PickerKeepsTheWindowPaintedAndBlocksInputWhileItRuns) {
    Fake("zenity", "/slow\n", 0, 0.3);
    int redraws = 0;
    // Starts true and is and-ed at each redraw, so a single redraw outside the wait turns it false
    // for good. It would also stay true with no redraw at all, which is why the count is checked
    // as well.
    bool modalDuringRedraw = true;
    platform_linux::SetLastFrameRedraw([&] {
        ++redraws;
        modalDuringRedraw = modalDuringRedraw && platform_linux::InModalWait();
    });
    EXPECT_EQ(platform::PickFolder({}), std::filesystem::path("/slow"));
    // 300 ms at 16 ms apiece is about 18 redraws; asking for 5 leaves room for a loaded machine.
    EXPECT_GE(redraws, 5);  // every 16 ms over 0.3 s
    EXPECT_TRUE(modalDuringRedraw);
    EXPECT_FALSE(platform_linux::InModalWait());
}

// While the picker runs the app waits inside a frame, where no grab may run: a grab asked for
// meanwhile is told at once that the instance is busy, and a second start's raise is still served.
TEST_F(Services, PickerKeepsTheControlSocketAnswering) {
    // Three seconds keep the picker open long enough for both requests to arrive while it runs.
    Fake("zenity", "/slow\n", 0, 3);
    std::filesystem::create_directories(root() / "runtime");
    std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (root() / "runtime").string());
    std::string detail;
    ASSERT_EQ(platform_linux::ClaimInstance(detail), platform_linux::InstanceClaim::Serving) << detail;
    int grabs = 0;
    int raises = 0;
    platform::SetGrabHandler([&](std::optional<double>) {
        ++grabs;
        return platform::GrabOutcome{true, "/music/a.wav", "", ""};
    });
    // Counts 1 inside the modal wait and 100 outside it, so the expected total of 1 proves both
    // that the raise ran once and that it ran during the wait.
    platform_linux::SetModalRaise([&] { raises += platform_linux::InModalWait() ? 1 : 100; });

    // PickFolder blocks this thread until the helper exits, so the requests have to come from
    // another one.
    auto asked = std::async(std::launch::async, [] {
        using K = control::Request::Kind;
        return platform_linux::AskInstance({K::Grab, 1.0}, 10s).text + "|" +
               platform_linux::AskInstance({K::Raise, std::nullopt}, 10s).text;
    });
    EXPECT_EQ(platform::PickFolder({}), std::filesystem::path("/slow"));
    EXPECT_EQ(asked.get(), "error busy, try again\n|ok\n");
    EXPECT_EQ(grabs, 0) << "a grab ran inside the frame";
    EXPECT_EQ(raises, 1);

    // Both handlers capture locals by reference and must be cleared before the test returns. No
    // fatal assertion stands between setting and clearing them.
    platform_linux::SetModalRaise(nullptr);
    platform::SetGrabHandler(nullptr);
    platform_linux::ShutdownControl();
}

TEST_F(Services, RevealAsksTheFileManagerToSelectAnExistingFile) {
    Fake("dbus-send");
    // Present only so that a wrongly made fallback would be recorded.
    Fake("xdg-open");
    const auto folder = root() / "takes, 100%";
    std::filesystem::create_directories(folder);
    const auto file = folder / "Wavepluck 2024-05-01 10-00-00.wav";
    std::ofstream(file) << "RIFF";

    platform::RevealInFileBrowser(file);
    const std::vector<Call> calls = AwaitCalls(1);
    ASSERT_EQ(calls.size(), 1u) << "xdg-open must not run when the file manager answered";
    EXPECT_EQ(calls[0].program, "dbus-send");
    // Percent-encoded: a comma would split dbus-send's array, a space or '%' is no URI character.
    std::string uri = "file://" + root().string() + "/takes%2C%20100%25/Wavepluck%202024-05-01%2010-00-00.wav";
    // root() enters the expected URI unescaped, so the temporary path must need no encoding. With
    // --print-reply dbus-send waits for the answer, which lets its exit status tell whether a file
    // manager took the request.
    const std::vector<std::string> expected{"--session",
                                            "--print-reply",
                                            "--reply-timeout=10000",
                                            "--dest=org.freedesktop.FileManager1",
                                            "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1.ShowItems",
                                            "array:string:" + uri,
                                            "string:"};
    EXPECT_EQ(calls[0].args, expected);
}

TEST_F(Services, RevealOpensTheFilesFolderWhenNoFileManagerAnswers) {
    std::ofstream(root() / "take.wav") << "RIFF";
    // A dbus-send that fails gives two calls, its own and then xdg-open; with none on PATH only
    // xdg-open is recorded.
    for (const bool dbusPresent : {true, false}) {
        std::filesystem::remove(Log());
        // Removing a file that is not there is no error, so the first turn passes here too.
        std::filesystem::remove(root() / "bin" / "dbus-send");
        if (dbusPresent) Fake("dbus-send", "", 1);
        Fake("xdg-open");
        platform::RevealInFileBrowser(root() / "take.wav");
        const std::vector<Call> calls = AwaitCalls(dbusPresent ? 2 : 1);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().program, "xdg-open");
        EXPECT_EQ(calls.back().args, std::vector<std::string>{root().string()});
    }
}

TEST_F(Services, RevealOpensAFolderCreatingItWhenMissing) {
    Fake("dbus-send");
    Fake("xdg-open");
    const auto existing = root() / "existing";
    const auto missing = root() / "new" / "nested";
    std::filesystem::create_directories(existing);

    // dbus-send would succeed here, yet a folder must go straight to xdg-open, even one that has
    // to be created first.
    for (const auto& folder : {existing, missing}) {
        // Emptying the log between turns is sound because AwaitCalls has waited for the previous
        // turn's children.
        std::filesystem::remove(Log());
        platform::RevealInFileBrowser(folder);
        const std::vector<Call> calls = AwaitCalls(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].program, "xdg-open");
        EXPECT_EQ(calls[0].args, std::vector<std::string>{folder.string()});
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
}

TEST_F(Services, RevealOfARelativePathOpensItAbsolutelySoItCannotPassForAnOption) {
    Fake("xdg-open");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root());
    platform::RevealInFileBrowser("--help");
    // Restored right after the call, while the helper may not have started yet, so the path has to
    // be made absolute within the call and not later on the thread. Doing it before the assertions
    // also keeps a failure from leaving later tests in the wrong directory.
    std::filesystem::current_path(cwd);
    const std::vector<Call> calls = AwaitCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{(root() / "--help").string()});
}

TEST_F(Services, RevealOfAnEmptyPathOpensTheDefaultSaveFolder) {
    Fake("xdg-open");
    platform::RevealInFileBrowser({});
    const std::vector<Call> calls = AwaitCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{platform::DefaultSaveDirectory().string()});
    EXPECT_TRUE(std::filesystem::is_directory(platform::DefaultSaveDirectory()));
}

TEST_F(Services, RevealWithoutAnyHelperDoesNothing) {
    std::ofstream(root() / "take.wav") << "RIFF";
    platform::RevealInFileBrowser(root() / "take.wav");
    // This path does not exist, so it is taken for a folder and created although nothing can open
    // it.
    platform::RevealInFileBrowser(root() / "folder");
    EXPECT_TRUE(AwaitNoChildren());
    EXPECT_TRUE(std::filesystem::is_directory(root() / "folder"));
}

// Runs without the fixture, on the machine's real environment, so a sans-serif font must be
// installed.
TEST(UIFontFiles, NamesTheDesktopsSansSerifFontForBothSizes) {
    const std::vector<std::filesystem::path> files = platform::UIFontFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(files[0])) << files[0];
    EXPECT_EQ(files[1], files[0]);
    // TrueType or OpenType, which the font loader can read.
    std::ifstream in(files[0], std::ios::binary);
    char tag[4] = {};
    in.read(tag, 4);
    // The explicit length matters: the first accepted tag begins with a zero byte, at which a
    // plain C string would end.
    const std::string t(tag, 4);
    EXPECT_TRUE(t == std::string("\0\1\0\0", 4) || t == "OTTO" || t == "true" || t == "ttcf") << files[0];
}

}  // namespace
