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

// "Cannot write <path>", with the system's reason when it gave one: a full disk, a read-only
// folder and a save path that is a file must not read alike.
std::string CannotWrite(const std::filesystem::path& path, int error) {
    std::string text = "Cannot write " + Printable(path);
    if (error != 0) text += " (" + std::generic_category().message(error) + ")";
    return text;
}

}  // namespace

bool App::WriteSelectionFile(std::filesystem::path& file, std::string& lengthLabel) {
    // 1. The range, cut to the view.
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    const int64_t base = headFrame - view.left.count;
    const int64_t start = std::max<int64_t>(lo - base, 0);
    const int64_t end = std::min<int64_t>(hi - base, view.left.count);
    const int64_t length = end - start;
    if (length <= 0) return false;

    // 2. A borrowed window into the view: nothing is copied, and the write below finishes before
    // anything can change the view.
    kelp_audio::TStereoSampleT<float> window;
    window.left.count = length;
    window.left.data = view.left.data + start;
    window.left.sampleRate = view.left.sampleRate;
    window.left.borrowed = true;
    const int64_t rightCount = std::min<int64_t>(hi - base, view.right.count) - start;
    if (rightCount > 0) {
        window.right.count = rightCount;
        window.right.data = view.right.data + start;
    }
    window.right.sampleRate = view.left.sampleRate;
    window.right.borrowed = true;
    const float* channels[2] = {window.left.data, window.right.data ? window.right.data : window.left.data};
    if (!WriteWavFile(channels, length, view.left.sampleRate, file, lengthLabel)) return false;
    lengthLabel += GapNote(viewGaps, base + start, base + end);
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

bool App::WriteWavFile(const float* const channels[2], int64_t length, int sampleRate, std::filesystem::path& file,
                       std::string& lengthLabel) {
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
    errno = 0;
    if (!kelp_audio::wav_detail::SaveWav(candidate, channels, 2, length, sampleRate, kelp_audio::TWavFormat::Pcm24)) {
        error = errno;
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
