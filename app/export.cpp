// The selection becomes a 24-bit stereo WAV in the save folder and is handed to drag-and-drop or
// the clipboard; the drag's outcome comes back as a toast, a remembered file, or a deleted file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/export_writer.h"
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

// The bytes a file of `frames` frames takes: what the folder must have room for. A WAV's exactly;
// FLAC at most a little over the raw 24-bit values (noise does not compress, and each frame of
// the stream has a header), with room for its stream info.
uint64_t FileBytes(const kelp_audio::ExportOptions& options, int64_t frames) {
    const auto n = static_cast<uint64_t>(std::max<int64_t>(frames, 0));
    switch (options.format) {
    case kelp_audio::FileFormat::Wav16: return 44 + 4 * n;
    case kelp_audio::FileFormat::Wav32f: return 44 + 8 * n;
    case kelp_audio::FileFormat::Flac24: return 65536 + 6 * n + 6 * n / 50;
    default: return 44 + 6 * n;
    }
}

// A WAV's sizes are 32-bit: its data may not pass 4 GiB less its header.
bool FitsAWav(const kelp_audio::ExportOptions& options, int64_t frames) {
    return options.format == kelp_audio::FileFormat::Flac24 || FileBytes(options, frames) <= 0xFFFFFFFFull - 8;
}

// "Not enough space in <folder>: the file needs 173 MB, 52 MB are free": the need rounded up and
// the room down, so the two never read alike.
std::string NotEnoughSpace(const std::filesystem::path& folder, uint64_t needed, uint64_t free) {
    constexpr uint64_t kMB = 1000 * 1000;
    char text[96];
    std::snprintf(text, sizeof text, ": the file needs %llu MB, %llu MB are free",
                  static_cast<unsigned long long>((needed + kMB - 1) / kMB), static_cast<unsigned long long>(free / kMB));
    return "Not enough space in " + Printable(folder) + text;
}

}  // namespace

std::string App::CannotWrite(const std::filesystem::path& path, int error) {
    std::string text = "Cannot write " + Printable(path);
    if (error != 0) text += " (" + std::generic_category().message(error) + ")";
    return text;
}

std::string App::LengthLabel(int64_t frames, int sampleRate) {
    char label[32];
    std::snprintf(label, sizeof label, "%.2f s", static_cast<double>(frames) / static_cast<double>(std::max(sampleRate, 1)));
    return label;
}

bool App::SelectionSpan(int64_t& from, int64_t& to) const {
    // A selection exists only while paused, so the view reads the history as it was frozen then.
    const int64_t lo = std::min(selStart, selEnd);
    const int64_t hi = std::max(selStart, selEnd);
    from = std::max(lo, HistoryStart());
    to = std::min(hi, headFrame);
    return to > from && frozen;
}

bool App::WriteSelectionFile(std::filesystem::path& file, std::string& lengthLabel) {
    // 1. The range, cut to the view.
    int64_t from = 0, to = 0;
    if (!SelectionSpan(from, to)) return false;

    // 2. The write, straight from the snapshot: it stays whole whatever the capture does.
    if (!WriteExportFile(*frozen, from, to, file, lengthLabel)) return false;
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

std::optional<uint64_t> App::FreeSpaceOf(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(folder, ec);
    // A file system that tells nothing of its size (some network and FUSE ones) is not refused.
    if (ec || space.capacity == 0 || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<uint64_t>(space.available);
}

bool App::ClaimExportFile(int64_t frames, const kelp_audio::ExportOptions& options, std::filesystem::path& file) {
    // A WAV header cannot say a length past 4 GB: such a file would be broken, so none is begun.
    if (!FitsAWav(options, frames)) {
        ShowToast("Too long for a WAV file (4 GB at most): choose FLAC under Settings, Files, or select less", true);
        return false;
    }

    // 3. The folder. An empty setting means the default folder, never the working folder. A text
    // with a NUL inside is no path the system can use: every name would be cut at the NUL (and
    // meet the same existing file), so nothing is created or written.
    const std::filesystem::path folder =
        settings.saveFolder.empty() ? platform::DefaultSaveDirectory() : settings.saveFolder;
    const bool usable = folder.native().find('\0') == std::string::npos;

    // The room, before anything is created (a missing folder is asked about through the nearest
    // folder that exists): a file that cannot fit is never begun.
    if (usable) {
        std::filesystem::path existing = folder;
        std::error_code missing;
        while (!std::filesystem::exists(existing, missing) && existing.has_relative_path())
            existing = existing.parent_path();
        const std::optional<uint64_t> free = freeSpaceOf(existing.empty() ? "." : existing);
        if (free && *free < FileBytes(options, frames)) {
            ShowToast(NotEnoughSpace(folder, FileBytes(options, frames), *free), true);
            return false;
        }
    }
    std::error_code ec;
    if (usable) std::filesystem::create_directories(folder, ec);

    // 4-5. The name, with " (n)" while it is taken.
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "Wavepluck %Y-%m-%d %H-%M-%S", std::localtime(&now));
    const std::string extension = kelp_audio::FileExtension(options.format);
    std::filesystem::path candidate = folder / (std::string(stamp) + extension);
    int error = 0;
    Claim claim = usable ? ClaimName(candidate, error) : Claim::Failed;
    for (int n = 2; claim == Claim::Taken && n <= kMaxNameAttempts; ++n) {
        candidate = folder / (std::string(stamp) + " (" + std::to_string(n) + ")" + extension);
        claim = ClaimName(candidate, error);
    }
    if (claim != Claim::Created) {
        ShowToast(CannotWrite(candidate, claim == Claim::Taken || !usable ? 0 : error), true);
        return false;
    }
    file = candidate;
    return true;
}

bool App::WriteExportFile(HistorySnapshot& source, int64_t from, int64_t to, std::filesystem::path& file,
                          std::string& lengthLabel) {
    // The options as they are now, for the name, the room and the write alike.
    const kelp_audio::ExportOptions options = settings.fileOptions;
    std::filesystem::path candidate;
    if (!ClaimExportFile(to - from, options, candidate)) return false;

    // 6. The write. A file it could not finish is removed: a truncated file is corrupt data. The
    // stream keeps no reason of its own; the failed system call left it in errno.
    int error = 0;
    if (!WriteSnapshotFile(source, from, to, candidate, options, 0, nullptr, error)) {
        std::error_code ec;
        std::filesystem::remove(candidate, ec);
        ShowToast(CannotWrite(candidate, error), true);
        return false;
    }

    // 7. The label.
    file = candidate;
    lengthLabel = LengthLabel(to - from, source.Rate());
    return true;
}

void App::ExportSelectionByDrag() {
    int64_t from = 0, to = 0;
    if (SelectionSpan(from, to) && IsLongExport(to - from, frozen->Rate())) {
        DragLongSelection(from, to);
        return;
    }
    std::filesystem::path candidate;
    std::string lengthLabel;
    if (!WriteSelectionFile(candidate, lengthLabel)) return;

    // 8. The drag. The handler may run before DragFileOut returns; nothing follows the call.
    App* app = this;
    std::string path = candidate.string();
    platform::DragFileOut(candidate, [app, path, lengthLabel](platform::DragResult result) {
        app->DragEnded(path, lengthLabel, result);
    });
}

void App::DragEnded(const std::string& path, const std::string& lengthLabel, platform::DragResult result) {
    const std::string name = std::filesystem::path(path).filename().string();
    switch (result) {
    case platform::DragResult::Dropped:
        lastExportPath = path;
        ShowToast("\xEF\x80\x8C  Dropped " + name + "  (" + lengthLabel + ")", false);
        break;
    case platform::DragResult::Cancelled: {
        std::error_code removeError;
        std::filesystem::remove(path, removeError);
        ShowToast("Drag cancelled", false);
        break;
    }
    case platform::DragResult::Unavailable:
        lastExportPath = path;
        ShowToast("Saved " + name + " (drag-and-drop unavailable)", true);
        break;
    }
}

// The same file as a drag would write, put on the clipboard. The program never deletes it: a
// paste may come at any time.
void App::CopySelection() {
    int64_t from = 0, to = 0;
    if (SelectionSpan(from, to) && IsLongExport(to - from, frozen->Rate())) {
        CopyLongSelection(from, to);
        return;
    }
    std::filesystem::path file;
    std::string lengthLabel;
    if (WriteSelectionFile(file, lengthLabel)) CopyWrittenFile(file, lengthLabel);
}

void App::CopyWrittenFile(const std::filesystem::path& file, const std::string& lengthLabel) {
    SayCopied(file, lengthLabel, platform::CopyFileToClipboard(file));
}

void App::SayCopied(const std::filesystem::path& file, const std::string& lengthLabel, bool taken) {
    lastExportPath = file;
    const std::string name = file.filename().string();
    if (!taken) {
        ShowToast("Saved " + name + " (clipboard unavailable)", true);
        return;
    }
    ShowToast("\xEF\x80\x8C  Copied " + name + "  (" + lengthLabel + ")", false);
}
