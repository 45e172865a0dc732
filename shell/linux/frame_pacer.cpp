// The pacer's clock arithmetic: frames paced from their due time so a steady rate does not drift,
// and the app's seconds turned into deadlines the loop can wait for.
#include "shell/linux/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace shell_linux {

namespace {

// Seconds from the app as a point in time; never for infinity or a value too large to hold.
FramePacer::Clock::time_point After(FramePacer::Clock::time_point now, double seconds) {
    if (!(seconds < 1e6)) return FramePacer::Clock::time_point::max();
    return now + std::chrono::duration_cast<FramePacer::Clock::duration>(
                     std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

FramePacer::Clock::time_point FramePacer::Soonest(Clock::time_point now) const {
    return std::max(now, lastFrame_ + period_);
}

void FramePacer::Drawn(Clock::time_point now, double redrawIn, double superviseIn, bool focused) {
    period_ = focused ? kFocusedPeriod : kUnfocusedPeriod;
    // Paced from the frame's own due time, so a steady rate holds without drifting; a frame later
    // than a whole period starts the cadence anew rather than catching up.
    const Clock::time_point due = frameAt_ == kNever || frameAt_ > now ? now : frameAt_;
    const Clock::time_point cadence = due + period_ > now ? due + period_ : now + period_;
    lastFrame_ = now;
    if (settle_ > 0) {
        --settle_;
        frameAt_ = cadence;
    } else if (redrawIn <= 0.0) {
        frameAt_ = cadence;
    } else {
        frameAt_ = std::max(cadence, After(now, redrawIn));
    }
    superviseAt_ = After(now, superviseIn);
    lookAt_ = now + kRestCheckPeriod;
}

void FramePacer::Woken(Clock::time_point now) {
    frameAt_ = std::min(frameAt_, Soonest(now));
    settle_ = kSettleFrames;
}

void FramePacer::Looked(Clock::time_point now, bool picture, bool capture) {
    if (picture) frameAt_ = std::min(frameAt_, Soonest(now));
    if (capture) superviseAt_ = now;
    lookAt_ = now + kRestCheckPeriod;
}

void FramePacer::Minimised() {
    frameAt_ = kNever;
    settle_ = 0;
}

FramePacer::Clock::time_point FramePacer::WakeAt() const {
    // While frames come anyway, each frame looks for itself.
    const Clock::time_point look = frameAt_ - lastFrame_ <= kRestCheckPeriod ? kNever : lookAt_;
    return std::min({frameAt_, superviseAt_, look});
}

}  // namespace shell_linux
