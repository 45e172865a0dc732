// Writing frames of a frozen history as a stereo file in the form the options ask for (a WAV of
// 16 or 24 bits or of floats, or FLAC; faded, normalised): in order, a piece at a time, the
// pieces cut at the store's block edges so that each decodes one block. A long file has helper
// threads decode and pack the pieces ahead of the writing, each reading a share of the snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "audio/export_options.h"
#include "capture/history_reader.h"

// What another thread sees of a write, and how it ends one.
struct ExportProgress {
    // Set by any thread: the write ends after the piece under way; the file is then not whole.
    std::atomic<bool> stop{false};
    // Frames written so far.
    std::atomic<int64_t> written{0};
    // Called on the writing thread after each piece with the frames written so far (tests hold a
    // worker there); empty in the program.
    std::function<void(int64_t written)> pieceWritten;
};

// Writes frames [from, to) of `source` as a new file at `path` (created or overwritten), with
// `helpers` threads decoding ahead (0: all on the calling thread, which is the UI thread for a
// short file and the export's worker for a long one). `source` itself is read only by the
// calling thread. False with the system's reason in `error` when the file could not be written
// whole (0 when it was stopped); the caller removes what was written.
bool WriteSnapshotFile(HistorySnapshot& source, int64_t from, int64_t to, const std::filesystem::path& path,
                       const kelp_audio::ExportOptions& options, int helpers, ExportProgress* progress, int& error);
