// A long export's worker: the WAV of a span of a frozen history written on a thread of its own,
// so that the window keeps drawing meanwhile; how far it got, its outcome, and a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/export_writer.h"
#include "capture/history_reader.h"

class ExportJob {
public:
    ExportJob() = default;
    // Stops a write under way (the caller removes the file).
    ~ExportJob() { Stop(); }
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // UI thread. Begins writing frames [from, to) of `source` (through a share of it: the caller
    // goes on reading its own) as a file of `options` at `path`, which exists and is empty. `pieceWritten` is
    // called on the worker after each piece (see ExportProgress). False when no thread could be
    // made: nothing was written then.
    bool Start(const HistorySnapshot& source, int64_t from, int64_t to, const std::filesystem::path& path,
               const kelp_audio::ExportOptions& options, std::function<void(int64_t)> pieceWritten = {});
    // UI thread. Started and not yet collected (or stopped).
    bool Running() const { return worker_.joinable(); }
    // UI thread. The share of the frames written so far, 0 to 1.
    double Progress() const;
    // UI thread. Once the worker has ended: true, with whether the file is whole and, if not, the
    // system's reason; the worker is gone then. False while it writes.
    bool Collect(bool& whole, int& error);
    // UI thread. Ends the write and waits for the worker, which stops after the piece under way.
    void Stop();
    // The threads that decode ahead of the worker's writing: the cores the machine has to spare,
    // a few at most (the audio thread, the window and the store's worker keep theirs).
    static int Helpers();

private:
    // The worker.
    void Work(std::shared_ptr<HistorySnapshot> source, std::filesystem::path path);

    int64_t from_ = 0;
    int64_t to_ = 0;
    kelp_audio::ExportOptions options_;
    ExportProgress progress_;
    std::atomic<bool> ended_{false};
    bool whole_ = false;  // the worker's outcome, read once it has ended
    int error_ = 0;
    std::thread worker_;
};
