// The selection becomes a 24-bit stereo WAV in the save folder and is handed to drag-and-drop or
// the clipboard; the drag's outcome comes back as a toast, a remembered file, or a deleted file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "app/app.h"
#include "audio/wav_writer.h"
#include "platform/platform.h"

namespace {

// Names tried before the export gives up: far more than a second's worth of exports, and a bound
// whatever the file system answers.
constexpr int kMaxNameAttempts = 10000;

enum class Claim { Created, Taken, Failed };

// Claims `path` by creating it exclusively, so a file that appears between choosing the name and
// writing it is never overwritten, and a link planted at the name is not followed. A failure
// leaves the system's reason in `error`.
Claim ClaimName(const std::filesystem::path& path, int& error) {
    std::FILE* f = std::fopen(path.c_str(), "wx");
    if (f) {
        std::fclose(f);
        return Claim::Created;
    }
    error = errno;
    return error == EEXIST ? Claim::Taken : Claim::Failed;
}

// The path as a toast shows it: a NUL byte would end the text early, so it is spelled out.
std::string Printable(const std::filesystem::path& path) {
    std::string text;
    for (const char c : path.native()) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text;
}

// The 24-bit values of frames [from, to) of `source` as a WAV at `path`, a piece at a time; false
// with the system's reason in `error` when the file could not be written whole.
bool WritePcm24(HistorySnapshot& source, int64_t from, int64_t to, const std::filesystem::path& path, int& error) {
    constexpr int64_t kPiece = 65536;
    kelp_audio::Pcm24WavWriter writer;
    bool ok = writer.Open(path, source.Rate(), to - from);
    std::vector<int32_t> left(static_cast<size_t>(std::min(kPiece, std::max<int64_t>(to - from, 1))));
    std::vector<int32_t> right(left.size());
    for (int64_t at = from; ok && at < to; at += kPiece) {
        const int64_t n = std::min(kPiece, to - at);
        source.ReadPcm24(at, n, left.data(), right.data());
        ok = writer.Append(left.data(), right.data(), n);
    }
    ok = writer.Close() && ok;
    error = writer.Error();
    return ok;
}

// "Cannot write <path>", with the system's reason when it gave one: a full disk, a read-only
// folder and a save path that is a file must not read alike.
std::string CannotWrite(const std::filesystem::path& path, int error) {
    std::string text = "Cannot write " + Printable(path);
    if (error != 0) text += " (" + std::generic_category().message(error) + ")";
    return text;
}

}  // namespace

bool App::WriteSelectionFile(std::filesystem::path& file, std::string& lengthLabel) {
    // 1. The range, cut to the view. A selection exists only while paused, so the view reads the
    // history as it was frozen then.
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    const int64_t from = std::max(lo, HistoryStart());
    const int64_t to = std::min(hi, headFrame);
    if (to <= from || !frozen) return false;

    // 2. The write, straight from the snapshot: it stays whole whatever the capture does.
    if (!WriteWavFile(*frozen, from, to, file, lengthLabel)) return false;
    lengthLabel += GapNote(viewGaps, from, to);
    return true;
}

std::string App::GapNote(const std::vector<RecordingGap>& gaps, int64_t from, int64_t to) {
    int count = 0;
    double seconds = 0.0;
    for (const RecordingGap& g : gaps) {
        // A gap at the first frame lies before the file, not in it.
        if (g.frame > from && g.frame < to) {
            ++count;
            seconds = g.seconds;
        }
    }
    if (count == 0) return "";
    char text[64];
    if (count == 1)
        std::snprintf(text, sizeof text, ", across a gap of %.1f s", seconds);
    else
        std::snprintf(text, sizeof text, ", across %d gaps", count);
    return text;
}

bool App::WriteWavFile(HistorySnapshot& source, int64_t from, int64_t to, std::filesystem::path& file,
                       std::string& lengthLabel) {
    const int64_t length = to - from;
    const int sampleRate = source.Rate();
    // 3. The folder. An empty setting means the default folder, never the working folder. A text
    // with a NUL inside is no path the system can use: every name would be cut at the NUL (and
    // meet the same existing file), so nothing is created or written.
    const std::filesystem::path folder =
        settings.saveFolder.empty() ? platform::DefaultSaveDirectory() : settings.saveFolder;
    const bool usable = folder.native().find('\0') == std::string::npos;
    std::error_code ec;
    if (usable) std::filesystem::create_directories(folder, ec);

    // 4-5. The name, with " (n)" while it is taken.
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "Wavepluck %Y-%m-%d %H-%M-%S", std::localtime(&now));
    std::filesystem::path candidate = folder / (std::string(stamp) + ".wav");
    int error = 0;
    Claim claim = usable ? ClaimName(candidate, error) : Claim::Failed;
    for (int n = 2; claim == Claim::Taken && n <= kMaxNameAttempts; ++n) {
        candidate = folder / (std::string(stamp) + " (" + std::to_string(n) + ").wav");
        claim = ClaimName(candidate, error);
    }
    if (claim != Claim::Created) {
        ShowToast(CannotWrite(candidate, claim == Claim::Taken || !usable ? 0 : error), true);
        return false;
    }

    // 6. The write. A file it could not finish is removed: a truncated WAV is corrupt data. The
    // stream keeps no reason of its own; the failed system call left it in errno.
    if (!WritePcm24(source, from, to, candidate, error)) {
        std::filesystem::remove(candidate, ec);
        ShowToast(CannotWrite(candidate, error), true);
        return false;
    }

    // 7. The label.
    char label[32];
    std::snprintf(label, sizeof label, "%.2f s", static_cast<double>(length) / static_cast<double>(std::max(sampleRate, 1)));
    file = candidate;
    lengthLabel = label;
    return true;
}

void App::ExportSelectionByDrag() {
    std::filesystem::path candidate;
    std::string lengthLabel;
    if (!WriteSelectionFile(candidate, lengthLabel)) return;

    // 8. The drag. The handler may run before DragFileOut returns; nothing follows the call.
    App* app = this;
    std::string path = candidate.string();
    platform::DragFileOut(candidate, [app, path, lengthLabel](platform::DragResult result) {
        const std::string name = std::filesystem::path(path).filename().string();
        switch (result) {
        case platform::DragResult::Dropped:
            app->lastExportPath = path;
            app->ShowToast("\xEF\x80\x8C  Dropped " + name + "  (" + lengthLabel + ")", false);
            break;
        case platform::DragResult::Cancelled: {
            std::error_code removeError;
            std::filesystem::remove(path, removeError);
            app->ShowToast("Drag cancelled", false);
            break;
        }
        case platform::DragResult::Unavailable:
            app->lastExportPath = path;
            app->ShowToast("Saved " + name + " (drag-and-drop unavailable)", true);
            break;
        }
    });
}

// The same file as a drag would write, put on the clipboard. The program never deletes it: a
// paste may come at any time.
void App::CopySelection() {
    std::filesystem::path file;
    std::string lengthLabel;
    if (WriteSelectionFile(file, lengthLabel)) CopyWrittenFile(file, lengthLabel);
}

void App::CopyWrittenFile(const std::filesystem::path& file, const std::string& lengthLabel) {
    lastExportPath = file;
    const std::string name = file.filename().string();
    if (!platform::CopyFileToClipboard(file)) {
        ShowToast("Saved " + name + " (clipboard unavailable)", true);
        return;
    }
    ShowToast("\xEF\x80\x8C  Copied " + name + "  (" + lengthLabel + ")", false);
}
