// The file drag-out as plain logic: one drag at a time, its outcome decided here and reported
// exactly once. The window system's layer feeds in what it sees (button, pointer, what the drop
// target says) and does the talking through a DragBackend; nothing here knows a window system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// The window system's half of a drag. The session decides when; the backend only talks.
class DragBackend {
public:
    virtual ~DragBackend() = default;
    // Starts the system drag of `file` (absolute). False when none can start; it then leaves
    // nothing behind.
    virtual bool Begin(const std::filesystem::path& file) = 0;
    // The button went up over the target that accepted: hand it the drop.
    virtual void Drop() = 0;
    // The drag ends without a drop: the target under the pointer, if any, is told we left.
    virtual void Leave() = 0;
    // The drag has its outcome: stop offering the file. Runs just before the completion, which
    // deletes a cancelled drag's file, so no late reader is handed a file that is gone.
    virtual void Withdraw() = 0;
    // Forgets the finished drag. Runs on the loop turn after the completion was called.
    virtual void Release() = 0;
};

// A window of the window system, only ever compared.
using WindowId = std::uint64_t;

// Whether a request for the data speaks for the current target: it comes from the target's window,
// from the window its messages go to, or from a window inside either. `asker` is the asking window
// followed by its ancestors, nearest first (empty when it is already gone). KWin's bridge asks
// through a window it makes inside its proxy for each transfer.
bool AskedByTarget(const std::vector<WindowId>& asker, WindowId target, WindowId sendTo);

// UI thread only. States:
//   Idle            nothing asked for
//   Pending         asked for while the button is held; the next pointer motion begins the drag
//   Active          the system drag runs, button held
//   AwaitingAccept  button released over a target that had not accepted yet (it may still be
//                   fetching the data); it gets `acceptGrace` to do so, counted from when the
//                   file is whole (a target cannot accept a file it has not been handed)
//   Dropping        the drop was handed over (or a compositor's bridge made it, see
//                   DataRequested); waiting for the target to say how it went
// A file still being written (FileState::Writing) is offered all the same, but the backend hands
// its data to nobody before FileWritten says it is whole.
//   Releasing       completion called; the backend is released on the next Tick
class DragSession {
public:
    using Clock = std::chrono::steady_clock;
    using Done = std::function<void(DragResult)>;
    enum class State { Idle, Pending, Active, AwaitingAccept, Dropping, Releasing };

    struct Timing {
        // Targets answer "accept" only after fetching the data; a quick release must not cancel.
        Clock::duration acceptGrace = std::chrono::milliseconds(500);
        // Some targets ask the user (a menu) before they finish. A target that accepted and never
        // says how it went counts as Dropped after this long: the file stays and the user is told.
        Clock::duration outcomeWait = std::chrono::seconds(60);
    };

    explicit DragSession(DragBackend& backend) : DragSession(backend, Timing{}) {}
    DragSession(DragBackend& backend, Timing timing) : backend_(backend), timing_(timing) {}
    // A completion still held is destroyed without a call; the backend is not touched.
    ~DragSession() = default;
    DragSession(const DragSession&) = delete;
    DragSession& operator=(const DragSession&) = delete;

    // A new drag for `file`. `done` may be called before this returns: Unavailable while another
    // drag is under way or without a window, Cancelled when the button is already up. `whole`:
    // false while the file is still being written.
    void Request(const std::filesystem::path& file, Done done, bool hasWindow, bool buttonDown,
                 bool whole = true);

    // What the window system saw.
    void PointerMoved();                      // the pointer moved with the button held
    void ButtonReleased(Clock::time_point now);
    void CancelPressed();                     // the user asked to cancel (Escape)
    void TargetChanged(bool present);         // the pointer is over another drop target, or none
    void PositionSent();                      // the current target was asked about a position
    void TargetStatus(bool accepts);          // the current target's latest answer
    void TargetFinished(bool success);        // the target has dealt with the drop
    void TargetGone();                        // the current target's window went away
    // Someone asked for the data. `fromTarget`: the target asked (see AskedByTarget).
    void DataRequested(bool fromTarget, Clock::time_point now);
    // The file being written is whole now, or never will be (its write failed or was stopped:
    // the drag ends as Cancelled, which deletes it, and no target is handed its name).
    void FileWritten(bool whole, Clock::time_point now);
    // Whether the data may be handed to whoever asks: a drag's file, once it is whole.
    bool FileWhole() const { return whole_; }
    // The drag's file (absolute), while one is under way.
    const std::filesystem::path& File() const { return file_; }

    // Positions the current target has not answered yet: a target is asked about one position at
    // a time, though a target that holds back its "accept" is asked again before it answers.
    int PositionsUnanswered() const { return positionsUnanswered_; }

    // Once per loop turn, before the window system's events: runs the deferred release and the
    // waits of AwaitingAccept and Dropping.
    void Tick(Clock::time_point now);
    // At exit: a pending or running drag ends without its completion being called.
    void Shutdown();

    State GetState() const { return state_; }
    bool Busy() const { return state_ != State::Idle; }

private:
    void Finish(DragResult result, State next);

    DragBackend& backend_;
    Timing timing_;
    State state_ = State::Idle;
    std::filesystem::path file_;
    Done done_;
    bool targetPresent_ = false;
    bool accepted_ = false;
    int positionsUnanswered_ = 0;
    bool fetchedAtDrop_ = false;  // the target read the data at or after the drop
    bool whole_ = true;
    Clock::time_point releasedAt_{};
    Clock::time_point wholeAt_{};  // when the file became whole (the epoch when it always was)
};

}  // namespace platform
