// Selection export: the WAV holds exactly the selected frames of the view, its name, the cut to
// the view, collisions, the three drag outcomes, the failure toast, and Ctrl+C's copy of the same file.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/app_fixture.h"
#include "tests/support/wav_read.h"

namespace {

// The plain names of the next few seconds, so the export meets them whenever it runs.
std::vector<std::string> NamesOfTheNextSeconds() {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (int dt = 0; dt < 3; ++dt) {
        const std::time_t t = now + dt;
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "Wavepluck %Y-%m-%d %H-%M-%S", std::localtime(&t));
        names.push_back(std::string(stamp) + ".wav");
    }
    return names;
}

// 1000 frames whose left sample is i / 1024 and right -i / 1024 (exact in 24 bits).
class ExportTest : public AppFixture {
protected:
    void SetUp() override {
        Start();
        app.settings.saveFolder = tmp / "takes" / "new";  // missing, with a missing parent
        std::vector<float> block(2 * 1000);
        for (int i = 0; i < 1000; ++i) {
            block[2 * i] = static_cast<float>(i) / 1024.0f;
            block[2 * i + 1] = -static_cast<float>(i) / 1024.0f;
        }
        capture->Deliver(block.data(), 1000);
        ui.Frame(app);
        app.SetPaused(true);
        app.hasSelection = true;
        base = app.headFrame - app.view.count;  // absolute frame of view index 0
        firstAudio = app.headFrame - 1000;
    }
    std::filesystem::path Export(int64_t selStart, int64_t selEnd) {
        app.selStart = selStart;
        app.selEnd = selEnd;
        const size_t before = fake_platform::Get().drags.size();
        app.ExportSelectionByDrag();
        if (fake_platform::Get().drags.size() == before) return {};
        return fake_platform::Get().drags.back().path;
    }
    int64_t base = 0;
    int64_t firstAudio = 0;
};

TEST_F(ExportTest, WritesExactlyTheSelectedFramesAs24BitStereo) {
    const auto path = Export(firstAudio + 100, firstAudio + 148);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.parent_path(), tmp / "takes" / "new") << "missing folders are created";
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex(R"(Wavepluck \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.wav)")))
        << path;
    const Wav24 w = ReadWav24(path);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.bits, 24);
    ASSERT_EQ(w.samples.size(), 2u * 48);
    for (int i = 0; i < 48; ++i) {
        // i / 1024 * 8388607 rounds to i * 8192 - i/1024 ... computed in double with ties to even.
        const int32_t expected = static_cast<int32_t>(std::nearbyint((100 + i) / 1024.0 * 8388607.0));
        ASSERT_EQ(w.samples[2 * i], expected) << i;
        ASSERT_EQ(w.samples[2 * i + 1], -expected) << i;
    }
}

TEST_F(ExportTest, ReversedEndsExportTheSameFrames) {
    const auto a = ReadWav24(Export(firstAudio + 10, firstAudio + 20)).samples;
    const auto b = ReadWav24(Export(firstAudio + 20, firstAudio + 10)).samples;
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(a, b);
}

TEST_F(ExportTest, SelectionIsCutToTheView) {
    const auto path = Export(base - 500, base + 30);
    const Wav24 w = ReadWav24(path);
    EXPECT_EQ(w.samples.size(), 2u * 30);
    fake_platform::CompleteDrag(0, platform::DragResult::Dropped);
    EXPECT_NE(app.toastText.find("(0.00 s)"), std::string::npos) << app.toastText;

    const auto tail = Export(app.headFrame - 24000, app.headFrame + 999);
    EXPECT_EQ(ReadWav24(tail).samples.size(), 2u * 24000);
    fake_platform::CompleteDrag(1, platform::DragResult::Dropped);
    EXPECT_NE(app.toastText.find("(0.50 s)"), std::string::npos) << app.toastText;
}

TEST_F(ExportTest, NothingHappensWithoutFramesInsideTheView) {
    EXPECT_TRUE(Export(firstAudio + 5, firstAudio + 5).empty());
    EXPECT_TRUE(Export(app.headFrame, app.headFrame + 100).empty());
    EXPECT_TRUE(Export(base - 100, base).empty());
    EXPECT_TRUE(app.toastText.empty());
    EXPECT_TRUE(FilesIn(tmp / "takes" / "new").empty());
}

TEST_F(ExportTest, TakenNamesGetACounterAndAreNeverOverwritten) {
    const auto folder = tmp / "takes" / "new";
    std::filesystem::create_directories(folder);
    for (const std::string& name : NamesOfTheNextSeconds()) std::ofstream(folder / name) << "not ours";
    const auto first = Export(firstAudio, firstAudio + 10);
    const auto second = Export(firstAudio, firstAudio + 10);
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(Wavepluck .* \(2\)\.wav)"))) << first;
    EXPECT_TRUE(std::regex_match(second.filename().string(), std::regex(R"(Wavepluck .* \((2|3)\)\.wav)"))) << second;
    EXPECT_NE(first, second);
    int foreign = 0;
    for (const auto& f : FilesIn(folder)) {
        std::ifstream in(f);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        foreign += text == "not ours";
    }
    EXPECT_EQ(foreign, 3);
}

// A link at the plain name pointing nowhere is a taken name: the export does not write through it.
TEST_F(ExportTest, DanglingLinkAtTheNameIsNotWrittenThrough) {
    const auto folder = tmp / "takes" / "new";
    std::filesystem::create_directories(folder);
    const std::vector<std::string> names = NamesOfTheNextSeconds();
    for (const std::string& name : names) std::filesystem::create_symlink(tmp / ("target " + name), folder / name);
    const auto path = Export(firstAudio, firstAudio + 10);
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(Wavepluck .* \(2\)\.wav)"))) << path;
    EXPECT_EQ(ReadWav24(path).samples.size(), 20u);
    for (const std::string& name : names) {
        EXPECT_FALSE(std::filesystem::exists(tmp / ("target " + name))) << "nothing created at the link's target";
    }
}

// A folder text with a NUL inside names no folder the system can open: every name would be cut at
// the NUL (onto an existing file, or onto a folder the export itself made), so it is refused at
// once and nothing is created.
TEST_F(ExportTest, FolderTextWithANulIsRefused) {
    std::ofstream(tmp / "afile") << "x";
    for (const char* before : {"afile", "nothing"}) {
        SCOPED_TRACE(before);
        app.settings.saveFolder = (tmp / before).string() + std::string(1, '\0') + "x";
        app.selStart = firstAudio;
        app.selEnd = firstAudio + 10;
        const auto entries = FilesIn(tmp.path());
        alarm(30);  // unmended, this never returned
        app.ExportSelectionByDrag();
        alarm(0);
        EXPECT_TRUE(fake_platform::Get().drags.empty());
        EXPECT_TRUE(app.toastIsError);
        EXPECT_EQ(app.toastText, "Cannot write " + (tmp / before).string() + "\\0x/" +
                                     std::filesystem::path(app.toastText).filename().string());
        EXPECT_TRUE(std::regex_match(std::filesystem::path(app.toastText).filename().string(),
                                     std::regex(R"(Wavepluck [-0-9 ]+\.wav)")));
        EXPECT_EQ(FilesIn(tmp.path()), entries) << "nothing made from the text before the NUL";
    }
    EXPECT_EQ(ReadFile(tmp / "afile"), "x");
}

// A file system that fills up during the write (here the file-size limit, which also binds root):
// the file the export created is removed, so no broken WAV or empty file stays among the takes.
TEST_F(ExportTest, WriteThatFailsPartWayLeavesNoFile) {
    const auto folder = tmp / "takes" / "new";
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1000}}) {
        SCOPED_TRACE(limit);
        app.toastText.clear();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto path = Export(firstAudio, firstAudio + 1000);  // 6044 bytes
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_TRUE(path.empty()) << "no drag";
        EXPECT_TRUE(app.toastIsError);
        EXPECT_EQ(app.toastText.rfind("Cannot write " + folder.string() + "/Wavepluck ", 0), 0u) << app.toastText;
        EXPECT_TRUE(app.toastText.ends_with(".wav (File too large)")) << "the system's reason: " << app.toastText;
        EXPECT_TRUE(FilesIn(folder).empty());
    }
}

TEST_F(ExportTest, CompletionOutcomes) {
    const auto cancelled = Export(firstAudio, firstAudio + 10);
    fake_platform::CompleteDrag(0, platform::DragResult::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    EXPECT_EQ(app.toastText, "Drag cancelled");
    EXPECT_FALSE(app.toastIsError);
    EXPECT_TRUE(app.lastExportPath.empty());

    const auto dropped = Export(firstAudio, firstAudio + 72);
    fake_platform::CompleteDrag(1, platform::DragResult::Dropped);
    EXPECT_TRUE(std::filesystem::exists(dropped));
    EXPECT_EQ(app.lastExportPath, dropped);
    EXPECT_EQ(app.toastText, "\xEF\x80\x8C  Dropped " + dropped.filename().string() + "  (0.00 s)");
    EXPECT_FALSE(app.toastIsError);

    const auto unavailable = Export(firstAudio, firstAudio + 10);
    fake_platform::CompleteDrag(2, platform::DragResult::Unavailable);
    EXPECT_TRUE(std::filesystem::exists(unavailable));
    EXPECT_EQ(app.lastExportPath, unavailable);
    EXPECT_EQ(app.toastText, "Saved " + unavailable.filename().string() + " (drag-and-drop unavailable)");
    EXPECT_TRUE(app.toastIsError);
}

TEST_F(ExportTest, AnswerBeforeDragFileOutReturnsIsHandled) {
    fake_platform::Get().dragAnswersAtOnce = platform::DragResult::Cancelled;
    const auto path = Export(firstAudio, firstAudio + 10);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(app.toastText, "Drag cancelled");
}

TEST_F(ExportTest, UnwritableFolderShowsErrorAndStartsNoDrag) {
    std::ofstream(tmp / "plain-file") << "x";
    app.settings.saveFolder = tmp / "plain-file" / "sub";
    app.selStart = firstAudio;
    app.selEnd = firstAudio + 10;
    app.ExportSelectionByDrag();
    EXPECT_TRUE(fake_platform::Get().drags.empty());
    EXPECT_TRUE(app.toastIsError);
    EXPECT_EQ(app.toastText.rfind("Cannot write " + (tmp / "plain-file" / "sub").string() + "/Wavepluck ", 0), 0u)
        << app.toastText;
    EXPECT_TRUE(app.toastText.ends_with(".wav (Not a directory)")) << "the system's reason: " << app.toastText;

    // A folder the user may not write into (root may write anywhere, so only as another user).
    if (geteuid() != 0) {
        std::filesystem::create_directories(tmp / "closed");
        std::filesystem::permissions(tmp / "closed", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        app.settings.saveFolder = tmp / "closed";
        app.ExportSelectionByDrag();
        EXPECT_TRUE(app.toastText.ends_with(".wav (Permission denied)")) << app.toastText;
        std::filesystem::permissions(tmp / "closed", std::filesystem::perms::owner_all);
    }
}

TEST_F(ExportTest, EmptySaveFolderMeansTheDefaultFolderNotTheWorkingFolder) {
    app.settings.saveFolder.clear();
    const auto path = Export(firstAudio, firstAudio + 10);
    EXPECT_EQ(path.parent_path(), platform::DefaultSaveDirectory());
    EXPECT_TRUE(app.settings.saveFolder.empty()) << "the setting stays as typed";
}

// Ctrl+C goes through the shortcuts like a user's key: the file is the one a drag would write,
// it goes to the clipboard, and the program never deletes it.
TEST_F(ExportTest, CtrlCCopiesTheSelectionAsTheDragWouldWriteIt) {
    app.selStart = firstAudio + 100;
    app.selEnd = firstAudio + 148;
    ui.Tap(app, ImGuiKey_C, true);
    ASSERT_EQ(fake_platform::Get().copied.size(), 1u);
    const std::filesystem::path copied = fake_platform::Get().copied[0];
    EXPECT_TRUE(fake_platform::Get().drags.empty());
    EXPECT_EQ(app.lastExportPath, copied);
    EXPECT_FALSE(app.toastIsError);
    EXPECT_EQ(app.toastText, "\xEF\x80\x8C  Copied " + copied.filename().string() + "  (0.00 s)");

    // The same bytes as the drag's file, and a second copy within the second takes the next name.
    const auto dragged = Export(firstAudio + 100, firstAudio + 148);
    EXPECT_EQ(ReadWav24(copied).samples, ReadWav24(dragged).samples);
    EXPECT_EQ(ReadWav24(copied).bits, 24);
    EXPECT_EQ(copied.parent_path(), dragged.parent_path());
    EXPECT_NE(copied, dragged);
    fake_platform::CompleteDrag(0, platform::DragResult::Cancelled);
    EXPECT_TRUE(std::filesystem::exists(copied)) << "a cancelled drag deletes only its own file";
}

TEST_F(ExportTest, CtrlCDoesNothingWithoutASelectionOrWithoutControl) {
    app.selStart = firstAudio;
    app.selEnd = firstAudio + 10;
    ui.Tap(app, ImGuiKey_C, false);
    app.hasSelection = false;
    ui.Tap(app, ImGuiKey_C, true);
    EXPECT_TRUE(fake_platform::Get().copied.empty());
    EXPECT_TRUE(FilesIn(tmp / "takes" / "new").empty());
}

TEST_F(ExportTest, CopyThatCannotWriteOrTakeTheClipboardSaysSo) {
    app.selStart = firstAudio;
    app.selEnd = firstAudio + 10;
    fake_platform::Get().clipboardTakes = false;
    app.CopySelection();
    ASSERT_EQ(fake_platform::Get().copied.size(), 1u);
    EXPECT_TRUE(app.toastIsError);
    EXPECT_EQ(app.toastText, "Saved " + fake_platform::Get().copied[0].filename().string() + " (clipboard unavailable)");
    EXPECT_TRUE(std::filesystem::exists(fake_platform::Get().copied[0])) << "the written file stays";

    std::ofstream(tmp / "plain-file") << "x";
    app.settings.saveFolder = tmp / "plain-file" / "sub";
    app.CopySelection();
    EXPECT_EQ(fake_platform::Get().copied.size(), 1u) << "nothing goes to the clipboard";
    EXPECT_EQ(app.toastText.rfind("Cannot write ", 0), 0u) << app.toastText;
}

// A grab from outside the window (the `--grab` command) takes the ring's newest frames even while
// the view is paused on older ones, writes them like an export and copies them like Ctrl+C.
TEST_F(ExportTest, GrabWritesTheRingsNewestFramesWhilePausedAndCopiesThem) {
    ASSERT_TRUE(fake_platform::Get().grabHandler) << "Init did not offer grabs";
    capture->DeliverConstant(0.25f, -0.25f, 480);  // after the pause: only the ring has these
    const platform::GrabOutcome grab = fake_platform::Get().grabHandler(960.0 / 48000.0);
    ASSERT_TRUE(grab.ok) << grab.message;
    EXPECT_EQ(grab.file.parent_path(), tmp / "takes" / "new");
    const Wav24 w = ReadWav24(grab.file);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.bits, 24);
    ASSERT_EQ(w.samples.size(), 2u * 960);
    for (int i = 0; i < 480; ++i) {
        const int32_t ramp = static_cast<int32_t>(std::nearbyint((520 + i) / 1024.0 * 8388607.0));
        ASSERT_EQ(w.samples[2 * i], ramp) << i;
        ASSERT_EQ(w.samples[2 * i + 1], -ramp) << i;
    }
    const int32_t quarter = static_cast<int32_t>(std::nearbyint(0.25 * 8388607.0));
    for (int i = 480; i < 960; ++i) {
        ASSERT_EQ(w.samples[2 * i], quarter) << i;
        ASSERT_EQ(w.samples[2 * i + 1], -quarter) << i;
    }
    ASSERT_EQ(fake_platform::Get().copied.size(), 1u);
    EXPECT_EQ(fake_platform::Get().copied[0], grab.file);
    EXPECT_EQ(app.lastExportPath, grab.file);
    EXPECT_FALSE(app.toastIsError);
    EXPECT_NE(app.toastText.find("Copied " + grab.file.filename().string() + "  (0.02 s)"), std::string::npos)
        << app.toastText;
    EXPECT_EQ(app.headFrame, firstAudio + 1000) << "the paused view moved";
    EXPECT_EQ(fake_platform::Get().notifications,
              std::vector<std::string>{"Saved " + grab.file.filename().string() + " (0.02 s)"});
}

TEST_F(ExportTest, GrabLengthFollowsTheSettingAndStopsAtWhatTheRingHolds) {
    struct Case {
        std::optional<double> seconds;
        int32_t setting;
        size_t frames;
        const char* note;  // what the reply and the toast add: a shortened grab says so
    };
    const Case cases[] = {
        {std::nullopt, 1, 48000, ""},
        {std::nullopt, 5, 5 * 48000, ""},
        {2.5, 5, 120000, ""},
        {60.0, 5, 6 * 48000, "6.00 s of 60 asked"},  // the ring holds 6 s
        {1e300, 5, 6 * 48000, "6.00 s of 3600 asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : "setting " + std::to_string(c.setting));
        app.settings.grabSeconds = c.setting;
        // A frame just arrived: on a loaded machine the cases before may take over a second, and
        // a grab of audio that old would rightly say so.
        capture->DeliverConstant(0.0f, 0.0f, 1);
        const platform::GrabOutcome grab = fake_platform::Get().grabHandler(c.seconds);
        ASSERT_TRUE(grab.ok) << grab.message;
        EXPECT_EQ(ReadWav24(grab.file).samples.size(), 2 * c.frames);
        EXPECT_EQ(grab.note, c.note);
        if (*c.note) {
            EXPECT_NE(app.toastText.find(std::string("(") + c.note + ")"), std::string::npos) << app.toastText;
        }
    }
}

// Audio that stopped arriving (a stopped or frozen server) is still written, as it was recorded,
// but the grab says how old its end is and that it meets across a gap; so does a selection.
TEST_F(ExportTest, GrabAndSelectionSayWhenTheirAudioIsOldOrSpansAGap) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    std::vector<float> block(2 * 480, 0.5f);
    app.ring.Write(block.data(), 480, now - 20'590'000'000);  // before the last block: no gap
    // 8 s after it, and 0.6 s of blocks in real time after that: 8 s were not covered.
    for (int64_t ms = 0; ms <= 600; ms += 10) app.ring.Write(block.data(), 480, now - 12'600'000'000 + ms * 1'000'000);
    const platform::GrabOutcome grab = fake_platform::Get().grabHandler(62 * 480 / 48000.0);
    ASSERT_TRUE(grab.ok) << grab.message;
    EXPECT_EQ(ReadWav24(grab.file).samples.size(), 2u * 62 * 480) << "written as recorded: the gap has no frames";
    EXPECT_EQ(grab.note, "0.62 s, ending 12 s ago: no sound arrived since, across a gap of 8.0 s");
    EXPECT_NE(app.toastText.find("(" + grab.note + ")"), std::string::npos) << app.toastText;

    // The same frames selected in the view (it follows the ring again once resumed).
    app.SetPaused(false);
    ui.Frame(app);
    app.SetPaused(true);
    app.hasSelection = true;
    Export(app.headFrame - 62 * 480, app.headFrame);
    fake_platform::CompleteDrag(0, platform::DragResult::Dropped);
    EXPECT_TRUE(app.toastText.ends_with("(0.62 s, across a gap of 8.0 s)")) << app.toastText;
    Export(app.headFrame - 61 * 480, app.headFrame);
    fake_platform::CompleteDrag(1, platform::DragResult::Dropped);
    EXPECT_TRUE(app.toastText.ends_with("(0.61 s)")) << "a gap just before the first frame is outside: "
                                                     << app.toastText;
}

TEST_F(ExportTest, GrabThatCannotWriteSaysWhyAndCopiesNothing) {
    std::ofstream(tmp / "plain-file") << "x";
    app.settings.saveFolder = tmp / "plain-file" / "sub";
    const platform::GrabOutcome grab = fake_platform::Get().grabHandler(1.0);
    EXPECT_FALSE(grab.ok);
    EXPECT_EQ(grab.message.rfind("Cannot write " + (tmp / "plain-file" / "sub").string(), 0), 0u) << grab.message;
    EXPECT_EQ(grab.message, app.toastText);
    EXPECT_TRUE(fake_platform::Get().copied.empty());
    EXPECT_TRUE(fake_platform::Get().notifications.empty()) << "a failure told as saved";

    app.Shutdown();
    EXPECT_FALSE(fake_platform::Get().grabHandler) << "grabs answered by an app that has shut down";
}

}  // namespace
