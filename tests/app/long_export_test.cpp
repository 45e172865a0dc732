// Files of a minute or more: written by the export's worker while the window keeps drawing (the
// status bar shows how far), handed to the clipboard, the drag or a grab's asker at once as still
// being written and told when whole; bit for bit what was recorded; stopped and deleted by Escape,
// a cancelled drag or quitting; refused before anything is made when the disk has no room, and
// removed when the write fails part way.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/palette.h"
#include "audio/wav_writer.h"
#include "tests/support/long_history_fixture.h"
#include "tests/support/wav_read.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LongExportTest : public LongHistoryFixture {
protected:
    std::vector<DrawnText> BarTexts() {
        const float h = ImGui::GetIO().DisplaySize.y;
        return MainTexts(ImVec4(0, h - 34, 1e6f, h), std::nullopt, app.fonts[1]);
    }

};

TEST_F(LongExportTest, ACopyOfMinutesIsWrittenWhileFramesKeepComingAndIsWhatWasRecorded) {
    SelectAllRecorded();
    holdAt = kRecorded / 2;
    ui.Tap(app, ImGuiKey_C, true);

    // Handed to the clipboard at once, as a file still being written.
    auto& fake = fake_platform::Get();
    ASSERT_EQ(fake.copied.size(), 1u);
    const std::filesystem::path file = fake.copied[0];
    EXPECT_EQ(fake.copiedStates, std::vector<platform::FileState>{platform::FileState::Writing});
    EXPECT_TRUE(fake.written.empty());
    ASSERT_TRUE(app.LongExportRunning()) << "written on the UI thread";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(app.lastExportPath.empty()) << "not remembered before it is whole";

    // Frames go on while the worker writes; the bar says how far it got.
    FramesUntilHeld();
    ASSERT_GT(heldAt.load(), 0) << "the worker never reached the middle";
    for (int i = 0; i < 5; ++i) ui.Frame(app);
    EXPECT_TRUE(app.LongExportRunning());
    const double share = static_cast<double>(heldAt.load()) / static_cast<double>(kRecorded);
    const std::string percent = std::to_string(static_cast<int>(std::floor(share * 100.0))) + "%";
    const auto texts = BarTexts();
    EXPECT_TRUE(FindTextContaining(texts, "Writing " + file.filename().string())) << JoinTexts(texts);
    EXPECT_TRUE(FindText(texts, percent)) << percent << "\n" << JoinTexts(texts);
    const auto fills = ReadFilledRects(Main(), palette::kAccent);
    ASSERT_FALSE(fills.empty());
    EXPECT_FLOAT_EQ(fills.back().max.x - fills.back().min.x, std::floor(96.0f * static_cast<float>(share)));
    // Even a window that shows nothing (minimised) looks for the end often.
    EXPECT_LE(app.NextChange().superviseIn, 0.1);
    EXPECT_EQ(app.NextChange().redrawIn, 0.0);

    // Whole: the clipboard is told, and so is the user.
    ASSERT_TRUE(FramesUntilWritten());
    EXPECT_EQ(fake.written, (std::vector<std::pair<std::filesystem::path, bool>>{{file, true}}));
    EXPECT_EQ(app.toastText, "\xEF\x80\x8C  Copied " + file.filename().string() + "  (180.00 s)");
    EXPECT_EQ(app.lastExportPath, file);
    const Wav24 wav = ReadWav24(file);
    EXPECT_EQ(wav.rate, kRate);
    EXPECT_EQ(wav.bits, 24);
    EXPECT_EQ(wav.frames, static_cast<size_t>(kRecorded));
    EXPECT_TRUE(wav.samples == Expected(app.headFrame - kRecorded, app.headFrame)) << "not bit for bit";
    EXPECT_EQ(FilesIn(tmp / "takes").size(), 1u);
    EXPECT_EQ(app.NextChange().superviseIn, std::numeric_limits<double>::infinity());
}

TEST_F(LongExportTest, ShorterThanAMinuteIsWrittenAtOnce) {
    SelectAllRecorded();
    app.selStart = app.selEnd - 60 * kRate + 1;
    ui.Tap(app, ImGuiKey_C, true);
    EXPECT_FALSE(app.LongExportRunning());
    ASSERT_EQ(fake_platform::Get().copiedStates, std::vector<platform::FileState>{platform::FileState::Whole});
    EXPECT_TRUE(ReadWav24(fake_platform::Get().copied[0]).samples == Expected(app.selStart, app.selEnd));
}

// Escape means "stop" while a long file is written, before it means "clear the selection".
TEST_F(LongExportTest, EscapeStopsTheWriteFirstAndDeletesTheFile) {
    SelectAllRecorded();
    holdAt = kRecorded / 3;
    ui.Tap(app, ImGuiKey_C, true);
    const std::filesystem::path file = fake_platform::Get().copied.at(0);
    FramesUntilHeld();
    released = true;  // the worker stops at its next piece
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(app.LongExportRunning());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(FilesIn(tmp / "takes").empty());
    EXPECT_EQ(fake_platform::Get().written, (std::vector<std::pair<std::filesystem::path, bool>>{{file, false}}));
    EXPECT_EQ(app.toastText, "Stopped writing " + file.filename().string());
    EXPECT_TRUE(app.hasSelection) << "the first Escape stops the write only";
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(app.hasSelection);
}

TEST_F(LongExportTest, TheDragTakesTheFileAsItIsWrittenAndACancelledOneDeletesIt) {
    SelectAllRecorded();
    auto& fake = fake_platform::Get();

    // Cancelled while the worker writes: the write stops, the file goes.
    holdAt = kRecorded / 4;
    app.ExportSelectionByDrag();
    ASSERT_EQ(fake.drags.size(), 1u);
    EXPECT_EQ(fake.drags[0].state, platform::FileState::Writing);
    FramesUntilHeld();
    released = true;
    fake_platform::CompleteDrag(0, platform::DragResult::Cancelled);
    EXPECT_FALSE(app.LongExportRunning());
    EXPECT_FALSE(std::filesystem::exists(fake.drags[0].path));
    EXPECT_EQ(app.toastText, "Drag cancelled");
    EXPECT_TRUE(FilesIn(tmp / "takes").empty());

    // Dropped (a compositor's bridge drops before it has the data): said once the file is whole.
    heldAt = -1;
    released = false;
    app.ExportSelectionByDrag();
    ASSERT_EQ(fake.drags.size(), 2u);
    FramesUntilHeld();
    fake_platform::CompleteDrag(1, platform::DragResult::Dropped);
    EXPECT_TRUE(app.toastText.empty()) << app.toastText;
    ASSERT_TRUE(FramesUntilWritten());
    const std::filesystem::path file = fake.drags[1].path;
    EXPECT_EQ(fake.written, (std::vector<std::pair<std::filesystem::path, bool>>{{file, true}}));
    EXPECT_EQ(app.toastText, "\xEF\x80\x8C  Dropped " + file.filename().string() + "  (180.00 s)");
    EXPECT_EQ(app.lastExportPath, file);
    EXPECT_TRUE(ReadWav24(file).samples == Expected(app.selStart, app.selEnd));

    // Whole before the drop: the drag's outcome is handled as any drag's.
    app.ExportSelectionByDrag();
    ASSERT_EQ(fake.drags.size(), 3u);
    ASSERT_TRUE(FramesUntilWritten());
    ASSERT_EQ(fake.written.size(), 2u);
    EXPECT_EQ(fake.written.back(), std::make_pair(fake.drags[2].path, true));
    fake_platform::CompleteDrag(2, platform::DragResult::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(fake.drags[2].path));
    EXPECT_EQ(app.toastText, "Drag cancelled");
}

// The free space is asked first; without room nothing is made, not even the missing folder.
TEST_F(LongExportTest, WithoutRoomForTheFileNothingIsMade) {
    static uint64_t free;
    app.freeSpaceOf = [](const std::filesystem::path&) -> std::optional<uint64_t> { return free; };
    app.settings.saveFolder = (tmp / "takes" / "new").string();
    SelectAllRecorded();
    struct Case {
        const char* name;
        int64_t frames;
        uint64_t free;
        const char* text;  // after the folder
    };
    const Case cases[] = {
        // 44 + 6 x 1,440,000 bytes: 8.64 MB, said rounded up; the room rounded down.
        {"three minutes", kRecorded, 5'999'999, ": the file needs 9 MB, 5 MB are free"},
        {"one byte short", kRecorded, 8'640'043, ": the file needs 9 MB, 8 MB are free"},
        {"a short file too", 100, 100, ": the file needs 1 MB, 0 MB are free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        free = c.free;
        app.selStart = app.selEnd - c.frames;
        ui.Tap(app, ImGuiKey_C, true);
        EXPECT_FALSE(app.LongExportRunning());
        EXPECT_TRUE(app.toastIsError);
        EXPECT_EQ(app.toastText, "Not enough space in " + (tmp / "takes" / "new").string() + c.text);
        EXPECT_FALSE(std::filesystem::exists(tmp / "takes")) << "something was made";
        EXPECT_TRUE(fake_platform::Get().copied.empty());
    }
    free = 8'640'044;  // just enough
    app.selStart = app.selEnd - kRecorded;
    ui.Tap(app, ImGuiKey_C, true);
    ASSERT_TRUE(FramesUntilWritten());
    EXPECT_EQ(FilesIn(tmp / "takes" / "new").size(), 1u);
    EXPECT_FALSE(app.toastIsError) << app.toastText;
}

// The same on a real small disk, where one can be mounted (as root).
TEST_F(LongExportTest, ASmallDiskIsToldWithWhatItHasFree) {
    const std::filesystem::path disk = tmp / "small";
    std::filesystem::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no small disk: mounting a tmpfs needs root (" << std::strerror(errno) << ")";
    app.settings.saveFolder = (disk / "takes").string();
    SelectAllRecorded();
    ui.Tap(app, ImGuiKey_C, true);
    const std::string toast = app.toastText;
    const bool empty = FilesIn(disk).empty();
    ::umount(disk.c_str());
    EXPECT_TRUE(std::regex_match(toast, std::regex("Not enough space in " + (disk / "takes").string() +
                                                   ": the file needs 9 MB, [34] MB are free")))
        << toast;
    EXPECT_TRUE(empty);
    EXPECT_FALSE(app.LongExportRunning());
}

// A disk that fills up while the worker writes (here the file-size limit, which binds root too):
// the file goes, the reason is said, and the clipboard lets it go.
TEST_F(LongExportTest, AWriteThatFailsPartWayIsSaidAndLeavesNothing) {
    SelectAllRecorded();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1'000'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ui.Tap(app, ImGuiKey_C, true);
    const bool ended = FramesUntilWritten();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(ended);
    const std::filesystem::path file = fake_platform::Get().copied.at(0);
    EXPECT_TRUE(app.toastIsError);
    EXPECT_EQ(app.toastText, "Cannot write " + file.string() + " (File too large)");
    EXPECT_EQ(fake_platform::Get().written, (std::vector<std::pair<std::filesystem::path, bool>>{{file, false}}));
    EXPECT_TRUE(FilesIn(tmp / "takes").empty());
    EXPECT_TRUE(app.lastExportPath.empty());
}

// A grab of minutes is answered once its file is whole; another long one meanwhile is told the
// instance is busy, a short one is written at once; Escape and quitting answer it too.
TEST_F(LongExportTest, ALongGrabIsAnsweredWhenItsFileIsWhole) {
    auto& fake = fake_platform::Get();
    Arrive();
    holdAt = 60 * kRate;
    fake.grabHandler(150.0);
    EXPECT_EQ(fake.grabsAnsweredLater, 1);
    ASSERT_EQ(fake.copied.size(), 1u);
    const std::filesystem::path file = fake.copied[0];
    EXPECT_EQ(fake.copiedStates[0], platform::FileState::Writing);
    FramesUntilHeld();
    EXPECT_TRUE(fake.lateGrabAnswers.empty());

    const platform::GrabOutcome busy = fake.grabHandler(120.0);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.message, "Still writing " + file.filename().string() + ", try again when it is done");
    const platform::GrabOutcome shortOne = fake.grabHandler(2.0);
    EXPECT_TRUE(shortOne.ok) << shortOne.message;
    EXPECT_EQ(fake.grabsAnsweredLater, 1);

    ASSERT_TRUE(FramesUntilWritten());
    ASSERT_EQ(fake.lateGrabAnswers.size(), 1u);
    const platform::GrabOutcome& answer = fake.lateGrabAnswers[0];
    EXPECT_TRUE(answer.ok) << answer.message;
    EXPECT_EQ(answer.file, file);
    EXPECT_EQ(answer.note, "");
    const int64_t end = app.ring.totalFrames;
    EXPECT_TRUE(ReadWav24(file).samples == Expected(end - 150 * kRate, end)) << "not bit for bit";
    EXPECT_EQ(app.toastText, "\xEF\x80\x8C  Copied " + file.filename().string() + "  (150.00 s)");
    EXPECT_EQ(fake.notifications.back(), "Saved " + file.filename().string() + " (150.00 s)");

    // More than the history holds: said in the answer.
    released = false;
    heldAt = -1;
    holdAt = 0;
    Arrive();
    fake.grabHandler(3600.0);
    FramesUntilHeld();
    ASSERT_TRUE(FramesUntilWritten());
    ASSERT_EQ(fake.lateGrabAnswers.size(), 2u);
    EXPECT_EQ(fake.lateGrabAnswers[1].note, "200.00 s of 3600 asked");

    // Stopped by Escape, and by quitting: the asker is told, the file goes.
    for (const bool quit : {false, true}) {
        released = false;
        heldAt = -1;
        Arrive();
        fake.grabHandler(100.0);
        FramesUntilHeld();
        const std::filesystem::path stopped = fake.copied.back();
        released = true;
        if (quit)
            app.Shutdown();
        else
            ui.Tap(app, ImGuiKey_Escape);
        ASSERT_EQ(fake.lateGrabAnswers.size(), quit ? 4u : 3u);
        EXPECT_FALSE(fake.lateGrabAnswers.back().ok);
        EXPECT_EQ(fake.lateGrabAnswers.back().message,
                  quit ? "Wavepluck quit before the file was written" : "Stopped before the file was written");
        EXPECT_FALSE(std::filesystem::exists(stopped));
    }
}

}  // namespace
