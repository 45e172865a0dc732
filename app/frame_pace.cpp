// How often the window needs a new picture. The program runs all day beside the user's work, so a
// frame is drawn only when the picture can change: while something moves, at a timed change, or
// when an event arrives. The capture never waits for any of this.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/app.h"
#include "app/timings.h"

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
// The meters' left end is -60 dBFS: a level below it draws nothing.
constexpr float kMeterFloor = 0.001f;
// The held peak's drop and a stopped source's retry act on the first frame past their time.
constexpr double kPastIt = 0.001;
constexpr double kSlowestLiveFrame = 0.125;
// A long file's end is looked for this often even in a window that shows nothing (minimised).
constexpr double kExportLook = 0.1;
using timings::kPeakHoldSeconds;
using timings::kRetrySeconds;
using timings::kToastOpaqueSeconds;
using timings::kToastSeconds;

bool Gesturing() {
    const ImGuiIO& io = ImGui::GetIO();
    for (const bool down : io.MouseDown)
        if (down) return true;
    return io.WantTextInput;
}

}  // namespace

App::Pace App::NextChange() const {
    Pace pace{kNever, kNever};
    const double now = ImGui::GetTime();
    auto redrawIn = [&](double seconds) { pace.redrawIn = std::min(pace.redrawIn, std::max(0.0, seconds)); };

    if (dragMode != DragMode::None || Gesturing() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
        redrawIn(0.0);
    if (!paused) {
        // The live picture moves when the scroll has carried it a whole point: a 10 s view at
        // 1100 points wants every frame the rate allows, a 2-minute one about 9 a second. The
        // live badge's pulse reads as one down to about 8 frames a second.
        const double rate = std::max(view.sampleRate, 1);
        redrawIn(std::min(FramesPerPixel() / rate, kSlowestLiveFrame));
    }
    if (viewSaveDue > 0.0) redrawIn(viewSaveDue + kPastIt - now);
    for (int c = 0; c < 2; ++c) {
        // Live, a meter the sound holds still needs no frames of its own; paused, sound that
        // arrives moves it as nothing else does.
        if (meterLevel[c] >= kMeterFloor && (paused || meterFalling[c])) redrawIn(0.0);
        if (peakHold[c] >= kMeterFloor) redrawIn(peakHoldTime[c] + kPeakHoldSeconds + kPastIt - now);
    }
    if (!toastText.empty()) {
        const double age = toastUnseen ? 0.0 : now - toastTime;
        if (age < kToastOpaqueSeconds)
            redrawIn(kToastOpaqueSeconds - age);
        else if (age < kToastSeconds)
            redrawIn(0.0);
    }
    if (auditionOn) redrawIn(0.0);  // the playhead, and the audition's end or failure seen at once
    if (exportJob.Running()) {
        redrawIn(0.0);  // the progress bar
        pace.superviseIn = kExportLook;
    }
    if (!captureStarting && !capture->IsRunning()) {
        const double retryIn = std::max(0.0, lastRestartTime + kRetrySeconds + kPastIt - now);
        pace.superviseIn = std::min(pace.superviseIn, retryIn);
        redrawIn(retryIn);  // the top bar shows the retry's outcome
    }
    return pace;
}

App::Arrivals App::ArrivedSinceFrame() {
    Arrivals arrivals;
    arrivals.capture = capture->NeedsRestart() || (captureStarting && !capture->IsStarting()) ||
                       (!captureStarting && capture->IsRunning() != captureRanAtFrame);
    float peak = 0.0f;
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        peak = std::max(ring.pendingPeak[0], ring.pendingPeak[1]);
    }
    arrivals.picture = arrivals.capture || peak >= kMeterFloor || (toastUnseen && !toastText.empty());
    return arrivals;
}

bool App::ShowsOnMeters(const float* interleaved, std::size_t frames) {
    for (std::size_t i = 0; i < 2 * frames; ++i)
        if (std::fabs(interleaved[i]) >= kMeterFloor) return true;
    return false;
}
