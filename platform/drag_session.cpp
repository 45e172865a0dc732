// The drag-out's decisions: which outcome a drag gets, and that it gets exactly one.
#include "platform/drag_session.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace platform {

bool AskedByTarget(const std::vector<WindowId>& asker, WindowId target, WindowId sendTo) {
    return std::any_of(asker.begin(), asker.end(), [&](WindowId w) { return w == target || w == sendTo; });
}

void DragSession::Request(const std::filesystem::path& file, Done done, bool hasWindow, bool buttonDown,
                          bool whole) {
    if (state_ != State::Idle || !hasWindow) {
        if (done) done(DragResult::Unavailable);
        return;
    }
    if (!buttonDown) {
        if (done) done(DragResult::Cancelled);
        return;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    file_ = ec ? file : absolute;
    done_ = std::move(done);
    targetPresent_ = false;
    accepted_ = false;
    positionsUnanswered_ = 0;
    fetchedAtDrop_ = false;
    whole_ = whole;
    wholeAt_ = {};
    state_ = State::Pending;
}

void DragSession::PointerMoved() {
    if (state_ != State::Pending) return;
    if (!backend_.Begin(file_)) {
        Finish(DragResult::Unavailable, State::Idle);
        return;
    }
    state_ = State::Active;
}

void DragSession::ButtonReleased(Clock::time_point now) {
    switch (state_) {
    case State::Pending:
        // Released before the pointer moved: no drag was ever begun.
        Finish(DragResult::Cancelled, State::Idle);
        break;
    case State::Active:
        releasedAt_ = now;
        if (accepted_) {
            backend_.Drop();
            state_ = State::Dropping;
        } else if (targetPresent_) {
            state_ = State::AwaitingAccept;
        } else {
            backend_.Leave();
            Finish(DragResult::Cancelled, State::Releasing);
        }
        break;
    default:
        break;
    }
}

// Like every desktop's drag: Escape cancels until the drop has been handed over, even while a
// released drag waits for its target to accept.
void DragSession::CancelPressed() {
    switch (state_) {
    case State::Pending:
        Finish(DragResult::Cancelled, State::Idle);
        break;
    case State::Active:
    case State::AwaitingAccept:
        backend_.Leave();
        Finish(DragResult::Cancelled, State::Releasing);
        break;
    default:
        break;
    }
}

void DragSession::TargetChanged(bool present) {
    if (state_ != State::Active) return;
    targetPresent_ = present;
    accepted_ = false;
    positionsUnanswered_ = 0;
}

void DragSession::PositionSent() { ++positionsUnanswered_; }

void DragSession::TargetStatus(bool accepts) {
    // Targets also answer unasked (when the data arrives): never count below nothing.
    if (positionsUnanswered_ > 0) --positionsUnanswered_;
    if (state_ == State::Active) {
        accepted_ = targetPresent_ && accepts;
    } else if (state_ == State::AwaitingAccept && accepts) {
        accepted_ = true;
        backend_.Drop();
        state_ = State::Dropping;
    }
}

void DragSession::TargetFinished(bool success) {
    if (state_ != State::Dropping) return;
    // A target that read the data at the drop may hold the file even when it reports failure
    // (a bridge reports for the other side): it is never deleted then.
    Finish(success || fetchedAtDrop_ ? DragResult::Dropped : DragResult::Cancelled, State::Releasing);
}

void DragSession::TargetGone() {
    switch (state_) {
    case State::Active:
        TargetChanged(false);
        break;
    case State::AwaitingAccept:
        Finish(DragResult::Cancelled, State::Releasing);
        break;
    case State::Dropping:
        // It accepted and took the drop, then vanished without a word: keep the file.
        Finish(DragResult::Dropped, State::Releasing);
        break;
    default:
        break;
    }
}

// Under XWayland a drop onto a Wayland window is made by the compositor's bridge, and the X server
// need not see the release: after KWin (5.27) drops on the Wayland side, XWayland keeps reporting
// button 1 held until the pointer re-enters an X11 surface, and no XdndFinished comes, because
// KWin's proxy waits for our XdndDrop or XdndLeave; it fetches the data from us during its drop,
// through a window it makes inside the proxy, and the proxy disappears about 2 s later. Over a
// Wayland window that covers the screen the pointer may never come back over an X11 window while
// the proxy lives, so nothing but the fetch can end the drag. An XDND target only asks for the
// data in answer to a message of ours (to decide on a position, or at the drop), so a request from
// the target, after it accepted and with every position answered, means the drop has happened
// elsewhere. We then hand the drop over as if the button had gone up: KWin finishes at once, and
// any bridge that stays silent ends like a silent target (its window's disappearance or the
// outcome wait: Dropped, never Cancelled, since it holds the file). A request from any other
// window, or while the target still owes an answer (a slow target reads the data again for a
// position asked twice), is no drop.
void DragSession::DataRequested(bool fromTarget, Clock::time_point now) {
    if (state_ == State::Dropping) fetchedAtDrop_ = true;
    if (state_ != State::Active || !accepted_ || !fromTarget || positionsUnanswered_ > 0) return;
    fetchedAtDrop_ = true;
    releasedAt_ = now;
    backend_.Drop();
    state_ = State::Dropping;
}

void DragSession::FileWritten(bool whole, Clock::time_point now) {
    if (whole_ || state_ == State::Idle || state_ == State::Releasing) return;
    if (whole) {
        whole_ = true;
        wholeAt_ = now;
        return;
    }
    // Dropped, but never handed the data: nothing arrived. Before the drop, as a cancel.
    if (state_ == State::Dropping)
        Finish(DragResult::Cancelled, State::Releasing);
    else
        CancelPressed();
}

void DragSession::Tick(Clock::time_point now) {
    // The waits of a drag whose file was being written count from when it became whole: until
    // then no target could accept it or say how the drop went.
    const Clock::time_point since = std::max(releasedAt_, wholeAt_);
    switch (state_) {
    case State::Releasing:
        backend_.Release();
        state_ = State::Idle;
        break;
    case State::AwaitingAccept:
        if (whole_ && now - since >= timing_.acceptGrace) {
            backend_.Leave();
            Finish(DragResult::Cancelled, State::Releasing);
        }
        break;
    case State::Dropping:
        // Never Cancelled here: the caller deletes the file on Cancelled, and a silent target may
        // well be using it.
        if (whole_ && now - since >= timing_.outcomeWait) Finish(DragResult::Dropped, State::Releasing);
        break;
    default:
        break;
    }
}

void DragSession::Shutdown() {
    done_ = nullptr;
    switch (state_) {
    case State::Active:
    case State::AwaitingAccept:
        backend_.Leave();
        backend_.Release();
        break;
    case State::Dropping:
    case State::Releasing:
        backend_.Release();
        break;
    default:
        break;
    }
    state_ = State::Idle;
}

// The state changes before the call, so a completion that asks for a new drag sees the true state.
// A begun drag (it ends in Releasing) stops offering its file before the caller hears the outcome.
void DragSession::Finish(DragResult result, State next) {
    if (next == State::Releasing) backend_.Withdraw();
    Done done = std::move(done_);
    done_ = nullptr;
    state_ = next;
    if (done) done(result);
}

}  // namespace platform
