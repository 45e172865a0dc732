// A grab asked for from outside the window: the newest seconds of what the capture recorded,
// straight from the ring (the view may be paused on older audio), written and copied as Ctrl+C
// writes and copies a selection.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/app.h"

namespace {

// Older than this, the newest frame is no longer "what just played": the grab says so.
constexpr double kStaleSeconds = 1.0;

}  // namespace

platform::GrabOutcome App::GrabNewest(std::optional<double> seconds) {
    platform::GrabOutcome outcome;
    // Bounded before the product: the history holds an hour at most anyway.
    const double wanted = std::clamp(seconds.value_or(static_cast<double>(settings.grabSeconds)), 0.0, 3600.0);
    const int rate = ring.sampleRate;
    const int64_t frames = std::max<int64_t>(1, std::llround(wanted * rate));

    // The newest frames the history holds, up to its length: from the ring and the store as they
    // are now (the view may be paused on older audio); what lies behind them: when the newest
    // arrived, and the gaps among them.
    std::vector<RecordingGap> gaps;
    int64_t arrived = 0;
    int64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        ring.gaps.CopyInto(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), gaps);
        arrived = ring.gaps.LastArrival();
        end = ring.totalFrames;
    }
    const int64_t n = rate > 0 ? std::min(frames, CaptureRing::Capacity(rate, static_cast<double>(settings.bufferSeconds))) : 0;
    if (n <= 0) {
        outcome.message = "Nothing recorded yet";
        ShowToast(outcome.message, true);
        return outcome;
    }
    const std::shared_ptr<HistorySnapshot> newest = HistorySnapshot::Take(ring, history, end - n, end);
    // A file that is not what was asked for says how: shortened to what the history holds, or
    // old because nothing has arrived for a while (a stopped or frozen server).
    const auto whatItIsNot = [&] {
        char note[160] = "";
        if (n < frames) std::snprintf(note, sizeof note, " of %g asked", wanted);
        const double age =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() -
            static_cast<double>(arrived) / 1e9;
        if (arrived > 0 && age > kStaleSeconds) {
            const size_t used = std::strlen(note);
            std::snprintf(note + used, sizeof note - used, ", ending %.0f s ago: no sound arrived since", age);
        }
        return std::string(note) + GapNote(gaps, end - n, end);
    };
    // Worth the asker's notice: anything but the plain length.
    const auto noted = [](const std::string& label, const std::string& note) { return note.empty() ? "" : label; };

    if (IsLongExport(n, rate)) {
        const std::string note = whatItIsNot();
        outcome = GrabLong(*newest, end - n, end, note);
        if (outcome.ok) longExport.grabNote = noted(longExport.label, note);
        return outcome;
    }
    std::string lengthLabel;
    if (!WriteExportFile(*newest, end - n, end, outcome.file, lengthLabel)) {
        outcome.file.clear();
        outcome.message = toastText;
        return outcome;
    }
    const std::string note = whatItIsNot();
    lengthLabel += note;
    outcome.note = noted(lengthLabel, note);
    CopyWrittenFile(outcome.file, lengthLabel);
    // A grab usually comes while the user is in another program: the status bar goes unseen.
    platform::NotifyUnlessFocused("Saved " + outcome.file.filename().string() + " (" + lengthLabel + ")");
    outcome.ok = true;
    return outcome;
}
