// The long export's worker (see export_job.h).
#include "app/export_job.h"

#include <algorithm>
#include <utility>

namespace {

// Runs one file write at a time on a worker thread, whose joinability is the only record that a
// job exists. Start fills the shared fields before the thread begins, Work leaves its outcome and
// then raises ended_, and Collect or Stop joins the thread, freeing the fields for another Start.
constexpr unsigned kMostHelpers = 8;

}  // namespace

int ExportJob::Helpers() {
    // May be 0 when the count is unknown; 0 or 1 core gives no helpers, 4 give 3, 16 give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min(cores > 1 ? cores - 1 : 0u, kMostHelpers));
}

bool ExportJob::Start(const HistorySnapshot& source, int64_t from, int64_t to, const std::filesystem::path& path,
                      const kelp_audio::ExportOptions& options, std::function<void(int64_t)> pieceWritten) {
    // An earlier worker still reads these fields, and assigning over a joinable std::thread would
    // terminate the program.
    Stop();
    from_ = from;
    to_ = to;
    options_ = options;
    progress_.stop = false;
    progress_.written = 0;
    progress_.pieceWritten = std::move(pieceWritten);
    ended_ = false;
    try {
        worker_ = std::thread(&ExportJob::Work, this, source.Share(), path);
    } catch (...) {
        return false;
    }
    return true;
}

double ExportJob::Progress() const {
    const int64_t n = to_ - from_;
    return n > 0 ? std::clamp(static_cast<double>(progress_.written.load()) / static_cast<double>(n), 0.0, 1.0) : 1.0;
}

bool ExportJob::Collect(bool& whole, int& error) {
    // The acquire pairs with Work's release, so the join below waits only for the thread's last
    // steps.
    if (!worker_.joinable() || !ended_.load(std::memory_order_acquire)) return false;
    worker_.join();
    whole = whole_;
    error = error_;
    return true;
}

void ExportJob::Stop() {
    if (!worker_.joinable()) return;
    // The outcome is dropped: once joined, Collect returns false.
    progress_.stop = true;
    worker_.join();
}

// The export's worker thread.
void ExportJob::Work(std::shared_ptr<HistorySnapshot> source, std::filesystem::path path) {
    int error = 0;
    whole_ = WriteSnapshotFile(*source, from_, to_, path, options_, Helpers(), &progress_, error);
    error_ = error;
    ended_.store(true, std::memory_order_release);
}
