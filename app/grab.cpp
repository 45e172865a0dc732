// A grab asked for from outside the window: the newest seconds of what the capture recorded,
// straight from the ring (the view may be paused on older audio), written and copied as Ctrl+C
// writes and copies a selection.
#include <algorithm>
#include <cmath>

#include "app/app.h"

platform::GrabOutcome App::GrabNewest(std::optional<double> seconds) {
    platform::GrabOutcome outcome;
    // Bounded before the product: the ring holds 10 s at most anyway.
    const double wanted = std::clamp(seconds.value_or(static_cast<double>(settings.grabSeconds)), 0.0, 3600.0);
    const int rate = ring.sampleRate;
    const int64_t frames = std::max<int64_t>(1, std::llround(wanted * rate));

    kelp_audio::TStereoSampleT<float> newest;
    const int64_t n = rate > 0 ? ring.CopyNewestFrames(frames, newest) : 0;
    if (n <= 0) {
        outcome.message = "Nothing recorded yet";
        ShowToast(outcome.message, true);
        return outcome;
    }
    const float* channels[2] = {newest.left.data, newest.right.data};
    std::string lengthLabel;
    if (!WriteWavFile(channels, n, newest.left.sampleRate, outcome.file, lengthLabel)) {
        outcome.file.clear();
        outcome.message = toastText;
        return outcome;
    }
    CopyWrittenFile(outcome.file, lengthLabel);
    // A grab usually comes while the user is in another program: the status bar goes unseen.
    platform::NotifyUnlessFocused("Saved " + outcome.file.filename().string() + " (" + lengthLabel + ")");
    outcome.ok = true;
    return outcome;
}
