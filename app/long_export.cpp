// Files of a minute or more: written by the export's worker while the window keeps drawing (its
// progress in the status bar), handed to the drag, the clipboard or a grab's asker at once as still
// being written, and finished from the frame: handed on whole, or deleted when the write fails,
// Escape stops it or its drag is cancelled. One at a time; a shorter file is written at once.
#include <algorithm>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "platform/platform.h"

namespace {

constexpr double kLongExportSeconds = 60.0;

void Remove(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

}  // namespace

bool App::IsLongExport(int64_t frames, int rate) {
    return static_cast<double>(frames) >= kLongExportSeconds * static_cast<double>(std::max(rate, 1));
}

bool App::StartLongExport(const HistorySnapshot& source, int64_t from, int64_t to, LongExport::Use use,
                          const std::string& note) {
    if (exportJob.Running()) {
        ShowToast("Still writing " + longExport.file.filename().string() + ", try again when it is done", true);
        return false;
    }
    const kelp_audio::ExportOptions options = settings.fileOptions;
    std::filesystem::path file;
    if (!ClaimExportFile(to - from, options, file)) return false;
    if (!exportJob.Start(source, from, to, file, options, exportPieceWritten)) {
        Remove(file);
        ShowToast(CannotWrite(file, 0), true);
        return false;
    }
    longExport = LongExport{};
    longExport.use = use;
    longExport.file = file;
    longExport.label = LengthLabel(to - from, source.Rate()) + note;
    // The progress takes the right of the status bar; a toast shown later comes first again.
    toastText.clear();
    return true;
}

void App::DragLongSelection(int64_t from, int64_t to) {
    if (!StartLongExport(*frozen, from, to, LongExport::Use::Drag, GapNote(viewGaps, from, to))) return;
    // The handler may run before DragFileOut returns; nothing follows the call.
    App* app = this;
    const std::string path = longExport.file.string();
    const std::string label = longExport.label;
    platform::DragFileOut(
        longExport.file, [app, path, label](platform::DragResult result) { app->LongDragEnded(path, label, result); },
        platform::FileState::Writing);
}

// Taken at once, while the window has the focus (some desktops take a new clipboard owner only
// then); pastes wait until the file is whole.
void App::CopyLongSelection(int64_t from, int64_t to) {
    if (!StartLongExport(*frozen, from, to, LongExport::Use::Copy, GapNote(viewGaps, from, to))) return;
    longExport.clipboardTaken = platform::CopyFileToClipboard(longExport.file, platform::FileState::Writing);
}

platform::GrabOutcome App::GrabLong(const HistorySnapshot& newest, int64_t from, int64_t to, const std::string& note) {
    platform::GrabOutcome outcome;
    if (!StartLongExport(newest, from, to, LongExport::Use::Grab, note)) {
        outcome.message = toastText;
        return outcome;
    }
    longExport.grabAnswer = platform::AnswerGrabLater();
    longExport.clipboardTaken = platform::CopyFileToClipboard(longExport.file, platform::FileState::Writing);
    // Not sent: the asker hears once the file is whole.
    outcome.ok = true;
    outcome.file = longExport.file;
    return outcome;
}

void App::LongDragEnded(const std::string& path, const std::string& lengthLabel, platform::DragResult result) {
    if (exportJob.Running() && longExport.file == path) {
        if (result == platform::DragResult::Cancelled) {
            exportJob.Stop();
            longExport = LongExport{};
            Remove(path);
            ShowToast("Drag cancelled", false);
        } else {
            longExport.dragResult = result;  // said once the file is whole
        }
        return;
    }
    DragEnded(path, lengthLabel, result);
}

void App::PollLongExport() {
    bool whole = false;
    int error = 0;
    if (!exportJob.Collect(whole, error)) return;
    const LongExport done = std::move(longExport);
    longExport = LongExport{};
    if (!whole) {
        Remove(done.file);
        // A drag ends as Cancelled within this call; the failure is what the user is told.
        platform::FileWritten(done.file, false);
        ShowToast(CannotWrite(done.file, error), true);
        if (done.grabAnswer) done.grabAnswer(platform::GrabOutcome{false, {}, toastText, {}});
        return;
    }
    platform::FileWritten(done.file, true);
    switch (done.use) {
    case LongExport::Use::Drag:
        if (done.dragResult) DragEnded(done.file.string(), done.label, *done.dragResult);
        break;
    case LongExport::Use::Copy:
        SayCopied(done.file, done.label, done.clipboardTaken);
        break;
    case LongExport::Use::Grab: {
        SayCopied(done.file, done.label, done.clipboardTaken);
        // A grab usually comes while the user is in another program: the status bar goes unseen.
        platform::NotifyUnlessFocused("Saved " + done.file.filename().string() + " (" + done.label + ")");
        if (done.grabAnswer) done.grabAnswer(platform::GrabOutcome{true, done.file, {}, done.grabNote});
        break;
    }
    }
}

bool App::StopLongExport(const std::string& why) {
    if (!exportJob.Running()) return false;
    exportJob.Stop();
    const LongExport done = std::move(longExport);
    longExport = LongExport{};
    Remove(done.file);
    platform::FileWritten(done.file, false);
    ShowToast("Stopped writing " + done.file.filename().string(), false);
    if (done.grabAnswer) done.grabAnswer(platform::GrabOutcome{false, {}, why, {}});
    return true;
}
