// When the loop draws. The program runs all day beside the user's work, so it draws only when the
// picture can change: while something moves (at most 60 frames a second, 30 while another window
// has the focus), at a timed change the app names, and soon after an event. In between the loop
// waits for events (sound worth showing is one: the audio thread wakes the loop), looking every
// 250 ms without drawing whether the capture asks for a frame. A minimised window draws nothing; only the capture's supervision runs, when due.
#pragma once

#include <chrono>

namespace shell_linux {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kFocusedPeriod = std::chrono::nanoseconds(1'000'000'000 / 60);
    static constexpr Clock::duration kUnfocusedPeriod = std::chrono::nanoseconds(1'000'000'000 / 30);
    static constexpr Clock::duration kRestCheckPeriod = std::chrono::milliseconds(250);
    // Frames drawn after the one an event asked for: Dear ImGui shows a click's outcome and a
    // hover's highlight a frame or two after the input.
    static constexpr int kSettleFrames = 2;

    // A frame was drawn at `now` (or built unseen, for the supervision). `redrawIn` and
    // `superviseIn` are the app's word on its next change (App::NextChange): 0 while something
    // moves, infinity for never.
    void Drawn(Clock::time_point now, double redrawIn, double superviseIn, bool focused);
    // An event or a request woke the loop: a frame as soon as the rate allows.
    void Woken(Clock::time_point now);
    // What a look without drawing found (App::ArrivedSinceFrame).
    void Looked(Clock::time_point now, bool picture, bool capture);
    // The window is minimised: frames wait until it is back (its return is an event).
    void Minimised();

    bool FrameDue(Clock::time_point now) const { return now >= frameAt_; }
    bool SuperviseDue(Clock::time_point now) const { return now >= superviseAt_; }
    bool LookDue(Clock::time_point now) const { return now >= lookAt_; }
    // The loop waits in its event wait until then at the latest.
    Clock::time_point WakeAt() const;

private:
    static constexpr Clock::time_point kNever = Clock::time_point::max();

    Clock::time_point Soonest(Clock::time_point now) const;

    Clock::duration period_ = kFocusedPeriod;
    Clock::time_point lastFrame_{};
    Clock::time_point frameAt_{};  // the first frame at once
    Clock::time_point superviseAt_ = kNever;
    Clock::time_point lookAt_ = kNever;
    int settle_ = 0;
};

}  // namespace shell_linux
