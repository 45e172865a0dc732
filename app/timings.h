// The times the frame loop, the drawers and the pacer must agree on: the pacer wakes for a change
// exactly when the code that draws it lets it happen, so each time lives here once.
#pragma once

namespace timings {

// The held peak line drops after this long (UpdateMeters).
constexpr double kPeakHoldSeconds = 1.2;
// A stopped capture is tried again after this long (PollCapture).
constexpr double kRetrySeconds = 2.0;
// A toast is opaque this long, then fades to nothing by kToastSeconds.
constexpr double kToastOpaqueSeconds = 5.0;
constexpr double kToastSeconds = 6.0;

}  // namespace timings
