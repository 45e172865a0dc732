// The drag-out's decisions, driven through a recording backend: which outcome each course of a
// drag gets, that it gets exactly one, that a second drag is refused until the first is released,
// and that nothing is called back at exit.
#include "platform/drag_session.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::DragResult;
using platform::DragSession;
using State = DragSession::State;
using namespace std::chrono_literals;

// Tests the drag state machine without a window system: requests, pointer, target and clock events
// are fed in by hand, and the outcomes, the state and the calls on this backend are compared. The
// backend turns each call into a string in `calls`, so order and number can both be checked. A
// request leads to Pending, motion to Active, and a release over a target to AwaitingAccept or,
// once that target has accepted, to Dropping. After the outcome of a drag that ran, the session
// stays in Releasing until the next Tick. Time is a plain value passed in, so a wait of a minute
// takes no real time.
class RecordingBackend final : public platform::DragBackend {
public:
    // Records the path along with the call, even when the start is scripted to fail. The return
    // value decides whether the session becomes Active or answers Unavailable.
    bool Begin(const std::filesystem::path& file) override {
        calls.push_back("Begin " + file.string());
        return beginSucceeds;
    }
    void Drop() override { calls.push_back("Drop"); }
    void Leave() override { calls.push_back("Leave"); }
    void Withdraw() override { calls.push_back("Withdraw"); }
    void Release() override { calls.push_back("Release"); }

    // Begin reads this on the first motion, not at the request, so it must be set before
    // PointerMoved.
    bool beginSucceeds = true;
    std::vector<std::string> calls;
};

// The first value limits the wait for an accept after the button came up, the second the wait for
// the target's report after the drop. A release still unaccepted after 200 ms stays open, after
// 1.1 s it is cancelled; a drop is still open at 59 s and settled at 60 s.
const DragSession::Timing kTiming{500ms, 60s};
const std::filesystem::path kFile = "/music/take.wav";

class DragSessionTest : public ::testing::Test {
protected:
    // A completion that records what it was given.
    DragSession::Done Recorder(std::vector<DragResult>& into) {
        // Holds `into` by reference, so the vector must live as long as the completion can be
        // called. Appending, rather than assigning, makes a second outcome visible.
        return [&into](DragResult r) { into.push_back(r); };
    }
    // Moves the clock before the tick, and the waits add up: 59 s and then 1 s reach 60 s. A wait
    // of zero gives the session a turn without any time passing.
    void Wait(DragSession::Clock::duration d) {
        now += d;
        session.Tick(now);
    }
    // Asks for a drag with the button held and moves the pointer: the drag runs.
    void StartDrag() {
        session.Request(kFile, Recorder(results), true, true);
        session.PointerMoved();
        // A fatal assertion in a helper returns only from the helper; the calling test carries on.
        ASSERT_EQ(session.GetState(), State::Active);
    }
    // Starts a drag and releases it over a target that accepted: the drop is handed over.
    void DropOnAcceptingTarget() {
        StartDrag();
        // The order matters: the target must be current before its answer counts, and the answer
        // must precede the release for the session to skip AwaitingAccept.
        session.TargetChanged(true);
        session.TargetStatus(true);
        session.ButtonReleased(now);
        ASSERT_EQ(session.GetState(), State::Dropping);
    }

    RecordingBackend backend;
    // Declared after `backend`, so it is destroyed first and the backend it calls outlives it.
    DragSession session{backend, kTiming};
    DragSession::Clock::time_point now{};
    // Destroyed before `session`, whose completion may still refer to it. This relies on the
    // session dropping that completion uncalled when it is destroyed, which a test below checks.
    std::vector<DragResult> results;
};

TEST_F(DragSessionTest, AnswersAtOnceWithoutWindowOrWithTheButtonUp) {
    struct Case { bool hasWindow; bool buttonDown; DragResult result; };
    // The second case fixes the precedence: with no window and the button up, the missing window
    // decides.
    const Case cases[] = {
        {false, true, DragResult::Unavailable},
        {false, false, DragResult::Unavailable},
        {true, false, DragResult::Cancelled},
    };
    // One session serves all cases, which works because each immediate answer leaves it Idle. Were
    // it still busy, the last case would get Unavailable instead of Cancelled.
    for (const Case& c : cases) {
        std::vector<DragResult> got;
        session.Request(kFile, Recorder(got), c.hasWindow, c.buttonDown);
        EXPECT_EQ(got, std::vector<DragResult>{c.result}) << c.hasWindow << c.buttonDown;
        EXPECT_EQ(session.GetState(), State::Idle);
    }
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(DragSessionTest, ButtonUpBeforeAnyMotionCancelsWithoutBeginningADrag) {
    session.Request(kFile, Recorder(results), true, true);
    EXPECT_EQ(session.GetState(), State::Pending);
    EXPECT_TRUE(session.Busy());
    session.ButtonReleased(now);
    EXPECT_EQ(results, std::vector<DragResult>{DragResult::Cancelled});
    EXPECT_TRUE(backend.calls.empty());
    // No drag ran, so nothing waits to be released: the next drag may start at once.
    EXPECT_EQ(session.GetState(), State::Idle);
}

TEST_F(DragSessionTest, MotionBeginsTheDragWithTheAbsolutePath) {
    session.Request("take.wav", Recorder(results), true, true);
    session.PointerMoved();
    ASSERT_EQ(backend.calls.size(), 1u);
    // The relative name is resolved against the current directory: run from /work, the expected
    // call is "Begin /work/take.wav".
    EXPECT_EQ(backend.calls[0], "Begin " + (std::filesystem::current_path() / "take.wav").string());
    EXPECT_EQ(session.GetState(), State::Active);
    EXPECT_TRUE(results.empty());
    session.PointerMoved();  // further motion is the backend's business
    EXPECT_EQ(backend.calls.size(), 1u);
}

TEST_F(DragSessionTest, ADragThatCannotBeginIsUnavailable) {
    backend.beginSucceeds = false;
    session.Request(kFile, Recorder(results), true, true);
    session.PointerMoved();
    EXPECT_EQ(results, std::vector<DragResult>{DragResult::Unavailable});
    // A failed Begin leaves nothing to release, so the session skips Releasing and is free at
    // once. The single recorded call below also rules out a Withdraw or Release.
    EXPECT_EQ(session.GetState(), State::Idle);
    EXPECT_EQ(backend.calls, std::vector<std::string>{"Begin " + kFile.string()});
}

// Each course of a started drag, as the window system reports it, and the one outcome it gets.
// Events after the outcome check that nothing reports twice.
TEST_F(DragSessionTest, OutcomeOfEachCourseOfARunningDrag) {
    // Position: the target is asked about a position; Accept and Refuse are its answers (or unasked
    // statements). Fetch: the target's window asks for the data; FetchOther: another window does.
    // Whole and Broken: a file handed out while being written is whole now, or never will be.
    enum class Ev { OverTarget, OverNothing, Position, Accept, Refuse, Release, Escape, Finish, FinishFailed, Gone,
                    Fetch, FetchOther, Whole, Broken, Wait100ms, Wait1s, Wait5min };
    struct Case {
        const char* name;
        std::vector<Ev> events;
        std::optional<DragResult> result;
        std::vector<std::string> calls;  // after Begin
        bool writing = false;            // the file is handed out while it is being written
    };
    using E = Ev;
    const std::vector<Case> cases = {
        {"accepted, dropped, finished", {E::OverTarget, E::Accept, E::Release, E::Finish, E::Finish, E::Gone, E::Wait1s},
         DragResult::Dropped, {"Drop"}},
        {"duplicate answers", {E::OverTarget, E::Refuse, E::Accept, E::Accept, E::Release, E::Finish},
         DragResult::Dropped, {"Drop"}},
        {"target reports failure", {E::OverTarget, E::Accept, E::Release, E::FinishFailed, E::Finish},
         DragResult::Cancelled, {"Drop"}},
        {"released over nothing", {E::Release, E::Finish}, DragResult::Cancelled, {"Leave"}},
        {"left the target for nothing", {E::OverTarget, E::Accept, E::OverNothing, E::Release},
         DragResult::Cancelled, {"Leave"}},
        {"target refuses", {E::OverTarget, E::Refuse, E::Release, E::Wait100ms, E::Refuse, E::Wait100ms},
         std::nullopt, {}},
        {"target refuses to the end", {E::OverTarget, E::Refuse, E::Release, E::Wait100ms, E::Wait1s, E::Accept},
         DragResult::Cancelled, {"Leave"}},
        {"accepts just after the release", {E::OverTarget, E::Release, E::Wait100ms, E::Accept, E::Finish},
         DragResult::Dropped, {"Drop"}},
        {"acceptance does not carry to the next target", {E::OverTarget, E::Accept, E::OverTarget, E::Release, E::Wait1s},
         DragResult::Cancelled, {"Leave"}},
        {"target vanishes while the release waits", {E::OverTarget, E::Release, E::Gone, E::Accept},
         DragResult::Cancelled, {}},
        {"target vanishes before the release", {E::OverTarget, E::Accept, E::Gone, E::Release},
         DragResult::Cancelled, {"Leave"}},
        {"target vanishes after the drop", {E::OverTarget, E::Accept, E::Release, E::Gone, E::FinishFailed},
         DragResult::Dropped, {"Drop"}},
        {"finish before any drop is ignored", {E::OverTarget, E::Accept, E::Finish, E::FinishFailed},
         std::nullopt, {}},
        // A compositor's bridge drops on its side while the X server still reports the button held.
        {"bridge fetches unasked after accepting, then finishes",
         {E::OverTarget, E::Position, E::Accept, E::Fetch, E::Finish}, DragResult::Dropped, {"Drop"}},
        {"bridge fetches, then its proxy vanishes", {E::OverTarget, E::Accept, E::Fetch, E::Gone},
         DragResult::Dropped, {"Drop"}},
        {"bridge fetches, the button comes up much later", {E::OverTarget, E::Accept, E::Fetch, E::Wait1s, E::Release,
         E::Refuse, E::OverNothing, E::Wait1s, E::Finish}, DragResult::Dropped, {"Drop"}},
        // A target that read the data at the drop may hold the file, whatever it says.
        {"bridge fetches, then reports failure", {E::OverTarget, E::Accept, E::Fetch, E::Release, E::FinishFailed},
         DragResult::Dropped, {"Drop"}},
        // Toolkits fetch with a window of their own, not the one the messages go to.
        {"target fetches at the drop, then reports failure",
         {E::OverTarget, E::Accept, E::Release, E::FetchOther, E::FinishFailed}, DragResult::Dropped, {"Drop"}},
        {"fetching to decide on a position is no drop",
         {E::OverTarget, E::Position, E::Fetch, E::Accept, E::Position, E::Fetch, E::OverNothing, E::Release},
         DragResult::Cancelled, {"Leave"}},
        {"an unasked fetch before accepting is no drop", {E::OverTarget, E::Fetch, E::Release, E::Wait1s},
         DragResult::Cancelled, {"Leave"}},
        {"fetching after the drop", {E::OverTarget, E::Accept, E::Release, E::Fetch, E::FetchOther, E::Finish},
         DragResult::Dropped, {"Drop"}},
        // A target slower than the repeat is asked twice; it accepts in answer to the first and
        // reads again for the second: the button is still held, so no drop yet.
        {"slow target reads again for a repeated position",
         {E::OverTarget, E::Position, E::Fetch, E::Position, E::Accept, E::Fetch}, std::nullopt, {}},
        {"slow target: the drop waits for the release",
         {E::OverTarget, E::Position, E::Fetch, E::Position, E::Accept, E::Fetch, E::Accept, E::Release, E::Finish},
         DragResult::Dropped, {"Drop"}},
        {"an accepted target's fetch while a position is unanswered is no drop",
         {E::OverTarget, E::Position, E::Accept, E::Position, E::Fetch}, std::nullopt, {}},
        {"another window asking after the target accepted is no drop",
         {E::OverTarget, E::Position, E::Accept, E::FetchOther, E::Wait1s}, std::nullopt, {}},
        {"positions owed by the last target do not count at the next",
         {E::OverTarget, E::Position, E::Position, E::OverTarget, E::Position, E::Accept, E::Fetch}, std::nullopt,
         {"Drop"}},
        // Escape cancels until the drop is handed over.
        {"escape over an accepting target", {E::OverTarget, E::Position, E::Accept, E::Escape, E::Release, E::Finish},
         DragResult::Cancelled, {"Leave"}},
        {"escape over nothing", {E::Escape, E::Escape, E::Release}, DragResult::Cancelled, {"Leave"}},
        {"escape while the release waits for an accept", {E::OverTarget, E::Release, E::Escape, E::Accept, E::Wait1s},
         DragResult::Cancelled, {"Leave"}},
        {"escape after the drop is too late", {E::OverTarget, E::Accept, E::Release, E::Escape, E::Finish},
         DragResult::Dropped, {"Drop"}},
        {"escape after a bridge dropped is too late",
         {E::OverTarget, E::Position, E::Accept, E::Fetch, E::Escape, E::Finish}, DragResult::Dropped, {"Drop"}},
        // A long file is handed out as soon as it is begun: no target can accept it before it is
        // whole, so the waits that would end the drag count from then; a write that fails (or is
        // stopped) ends the drag as Cancelled, which deletes the file.
        {"released over a target long before the file is whole: the drop follows it",
         {E::OverTarget, E::Position, E::Release, E::Wait1s, E::Wait5min, E::Whole, E::Wait100ms, E::Accept, E::Finish},
         DragResult::Dropped, {"Drop"}, true},
        {"whole, but the target never accepts: the grace counts from the file",
         {E::OverTarget, E::Release, E::Wait5min, E::Whole, E::Wait100ms, E::Wait1s}, DragResult::Cancelled, {"Leave"},
         true},
        {"whole before the release: like any drag", {E::Whole, E::OverTarget, E::Accept, E::Release, E::Finish},
         DragResult::Dropped, {"Drop"}, true},
        {"released over nothing while writing", {E::Release, E::Whole}, DragResult::Cancelled, {"Leave"}, true},
        {"escape while the release waits for the file", {E::OverTarget, E::Release, E::Wait1s, E::Escape},
         DragResult::Cancelled, {"Leave"}, true},
        {"the write fails while the drag runs", {E::OverTarget, E::Broken, E::Release}, DragResult::Cancelled,
         {"Leave"}, true},
        {"the write fails after the release", {E::OverTarget, E::Release, E::Wait1s, E::Broken},
         DragResult::Cancelled, {"Leave"}, true},
        // A bridge accepts on the offered types alone and drops before it has the data.
        {"a bridge's drop while writing: its outcome wait counts from the file",
         {E::OverTarget, E::Position, E::Accept, E::Fetch, E::Wait5min, E::Whole, E::Wait1s}, std::nullopt, {"Drop"},
         true},
        {"a bridge's drop, then the write fails",
         {E::OverTarget, E::Position, E::Accept, E::Fetch, E::Broken, E::Whole}, DragResult::Cancelled, {"Drop"}, true},
        {"a file written whole is not waited for again", {E::Whole, E::Whole, E::Broken, E::Release},
         DragResult::Cancelled, {"Leave"}, true},
    };
    for (const Case& c : cases) {
        RecordingBackend backend;
        DragSession session{backend, kTiming};
        DragSession::Clock::time_point now{};
        std::vector<DragResult> got;
        session.Request(kFile, [&](DragResult r) {
            got.push_back(r);
            backend.calls.push_back("completion");
        }, true, true, !c.writing);
        session.PointerMoved();
        EXPECT_EQ(session.FileWhole(), !c.writing) << c.name;
        for (Ev ev : c.events) {
            switch (ev) {
            case Ev::OverTarget: session.TargetChanged(true); break;
            case Ev::OverNothing: session.TargetChanged(false); break;
            case Ev::Position: session.PositionSent(); break;
            case Ev::Accept: session.TargetStatus(true); break;
            case Ev::Refuse: session.TargetStatus(false); break;
            case Ev::Release: session.ButtonReleased(now); break;
            case Ev::Escape: session.CancelPressed(); break;
            case Ev::Finish: session.TargetFinished(true); break;
            case Ev::FinishFailed: session.TargetFinished(false); break;
            case Ev::Gone: session.TargetGone(); break;
            case Ev::Fetch: session.DataRequested(true, now); break;
            case Ev::FetchOther: session.DataRequested(false, now); break;
            case Ev::Whole: session.FileWritten(true, now); break;
            case Ev::Broken: session.FileWritten(false, now); break;
            case Ev::Wait100ms: session.Tick(now += 100ms); break;
            case Ev::Wait1s: session.Tick(now += 1s); break;
            case Ev::Wait5min: session.Tick(now += 5min); break;
            }
        }
        std::vector<DragResult> expected;
        if (c.result) expected.push_back(*c.result);
        EXPECT_EQ(got, expected) << c.name;
        // Whatever the outcome, the file is no longer offered by the time the caller hears it (a
        // cancelled drag's file is deleted then); and not before there is an outcome.
        std::vector<std::string> calls(backend.calls.begin() + 1, backend.calls.end());
        const auto withdraw = std::find(calls.begin(), calls.end(), "Withdraw");
        const auto completion = std::find(calls.begin(), calls.end(), "completion");
        EXPECT_EQ(withdraw != calls.end(), c.result.has_value()) << c.name;
        if (c.result) {
            EXPECT_TRUE(withdraw < completion) << c.name << ": the file was still offered at the completion";
        }
        for (const char* bookkeeping : {"Release", "Withdraw", "completion"}) {
            calls.erase(std::remove(calls.begin(), calls.end(), bookkeeping), calls.end());
        }
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// Which requests for the data speak for the current target, the first condition of a drop made on
// a bridge's side. KWin's bridge asks through a window it makes inside its proxy for each transfer;
// toolkits and other programs ask through windows of their own elsewhere.
TEST(AskedByTargetTest, TheTargetAndWindowsInsideItSpeakForTheTarget) {
    using platform::WindowId;
    constexpr WindowId kTarget = 0x400001, kProxy = 0x200f, kInner = 0x2010, kDeeper = 0x2011, kOther = 0x400002,
                       kFrame = 0x500001;
    struct Case {
        const char* name;
        std::vector<WindowId> asker;  // the asking window, then its ancestors below the root
        WindowId target, sendTo;
        bool fromTarget;
    };
    const Case cases[] = {
        {"the target's own window", {kTarget, kFrame}, kTarget, kTarget, true},
        {"the proxy its messages go to", {kProxy}, kTarget, kProxy, true},
        {"a window inside the proxy, as KWin's bridge asks", {kInner, kProxy}, kProxy, kProxy, true},
        {"deeper inside the target", {kDeeper, kInner, kTarget, kFrame}, kTarget, kProxy, true},
        {"another window of the target's program", {kOther}, kTarget, kTarget, false},
        {"a window inside another one", {kInner, kOther}, kTarget, kProxy, false},
        {"the frame around the target", {kFrame}, kTarget, kTarget, false},
        {"a window already gone", {}, kTarget, kTarget, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::AskedByTarget(c.asker, c.target, c.sendTo), c.fromTarget) << c.name;
    }
}

TEST_F(DragSessionTest, ATargetThatNeverSaysHowItWentCountsAsDroppedAfterTheWait) {
    DropOnAcceptingTarget();
    // One second short of the limit, counted from the release at the starting time. The next wait
    // lands exactly on 60 s, so the limit itself already ends the drag.
    Wait(59s);
    EXPECT_TRUE(results.empty()) << "a target may be asking its user";
    EXPECT_EQ(session.GetState(), State::Dropping);
    Wait(1s);
    EXPECT_EQ(results, std::vector<DragResult>{DragResult::Dropped});
    session.TargetFinished(false);  // too late to delete a file a target may be using
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(DragSessionTest, ReleaseWaitsForTheNextTurn) {
    DropOnAcceptingTarget();
    // The outcome is delivered inside this call, while the backend's Release is put off to the
    // next Tick.
    session.TargetFinished(true);
    EXPECT_EQ(session.GetState(), State::Releasing);
    EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "Release"), 0);

    std::vector<DragResult> second;
    session.Request(kFile, Recorder(second), true, true);
    EXPECT_EQ(second, std::vector<DragResult>{DragResult::Unavailable});

    // No time has to pass: the tick itself carries out the release.
    Wait(0ms);
    EXPECT_EQ(backend.calls.back(), "Release");
    EXPECT_EQ(session.GetState(), State::Idle);
    session.Request(kFile, Recorder(second), true, true);
    EXPECT_EQ(session.GetState(), State::Pending);
    // The release and the new request must not report the first drag again.
    EXPECT_EQ(results, std::vector<DragResult>{DragResult::Dropped});
}

TEST_F(DragSessionTest, SecondRequestIsUnavailableWhileTheFirstRunsAndTheFirstStillCompletes) {
    // Each case brings the first drag to `state`, asks for a second, then lets the first finish.
    const State states[] = {State::Pending, State::Active, State::AwaitingAccept, State::Dropping, State::Releasing};
    for (State state : states) {
        RecordingBackend backend;
        DragSession session{backend, kTiming};
        std::vector<DragResult> first, second;
        session.Request(kFile, [&first](DragResult r) { first.push_back(r); }, true, true);
        // Evaluated again before each step, so the steps stop at the wanted state. For
        // AwaitingAccept, motion and a target give Active, the release gives AwaitingAccept, and
        // the last two steps are skipped.
        auto reached = [&] { return session.GetState() == state; };
        if (!reached()) {
            session.PointerMoved();
            session.TargetChanged(true);
        }
        if (!reached()) session.ButtonReleased({});
        if (!reached()) session.TargetStatus(true);
        if (!reached()) session.TargetFinished(true);
        ASSERT_TRUE(reached()) << static_cast<int>(state);

        // Uses another path, so that a request wrongly taken over the first would show in the
        // Begin call checked at the end.
        session.Request("/music/other.wav", [&second](DragResult r) { second.push_back(r); }, true, true);
        EXPECT_EQ(second, std::vector<DragResult>{DragResult::Unavailable}) << static_cast<int>(state);
        EXPECT_EQ(session.GetState(), state);

        // Every case gets the full sequence, and events its state has already passed must have no
        // effect. From AwaitingAccept the accept hands over the drop and the release after it
        // changes nothing; from Releasing the outcome is already out, so a second entry in `first`
        // would fail.
        session.PointerMoved();
        session.TargetChanged(true);
        session.TargetStatus(true);
        session.ButtonReleased({});
        session.TargetFinished(true);
        EXPECT_EQ(first, std::vector<DragResult>{DragResult::Dropped}) << static_cast<int>(state);
        EXPECT_EQ(backend.calls.front(), "Begin " + kFile.string());
    }
}

TEST_F(DragSessionTest, CompletionThatAsksForANewDragIsRefusedUntilReleased) {
    std::vector<DragResult> nested;
    session.Request(kFile, [&](DragResult r) {
        results.push_back(r);
        // Runs while the session is still in Releasing, since no tick has followed the outcome.
        // The nested request is therefore answered Unavailable before the outer completion
        // returns.
        session.Request(kFile, Recorder(nested), true, true);
    }, true, true);
    session.PointerMoved();
    session.ButtonReleased(now);
    EXPECT_EQ(results, std::vector<DragResult>{DragResult::Cancelled});
    EXPECT_EQ(nested, std::vector<DragResult>{DragResult::Unavailable});
}

TEST_F(DragSessionTest, ShutdownDropsTheCompletionWithoutACall) {
    struct Case { State state; std::vector<std::string> calls; };
    // Pending has not reached the backend, so there is nothing to undo. Active and AwaitingAccept
    // still have a target to leave; in Dropping the drop is already handed over, so only Release
    // follows.
    const Case cases[] = {
        {State::Pending, {}},
        {State::Active, {"Leave", "Release"}},
        {State::AwaitingAccept, {"Leave", "Release"}},
        {State::Dropping, {"Release"}},
    };
    for (const Case& c : cases) {
        RecordingBackend backend;
        DragSession session{backend, kTiming};
        // The completion keeps a copy of this pointer, so the count falls back to one only when
        // the session has destroyed the completion.
        auto token = std::make_shared<int>(0);
        bool called = false;
        session.Request(kFile, [token, &called](DragResult) { called = true; }, true, true);
        if (c.state != State::Pending) {
            session.PointerMoved();
            session.TargetChanged(true);
        }
        if (c.state == State::AwaitingAccept || c.state == State::Dropping) {
            // Accepting before the release leads to Dropping; without it the same release stops at
            // AwaitingAccept.
            if (c.state == State::Dropping) session.TargetStatus(true);
            session.ButtonReleased({});
        }
        ASSERT_EQ(session.GetState(), c.state);
        // Forgets the calls made on the way, so that only those of Shutdown are compared.
        backend.calls.clear();

        session.Shutdown();
        EXPECT_FALSE(called) << static_cast<int>(c.state);
        EXPECT_EQ(token.use_count(), 1) << "the completion is destroyed";
        EXPECT_EQ(backend.calls, c.calls) << static_cast<int>(c.state);
        EXPECT_EQ(session.GetState(), State::Idle);

        session.TargetFinished(true);
        // An hour exceeds both time limits, so a wait left running would end here and call the
        // completion.
        session.Tick(DragSession::Clock::time_point{} + 1h);
        EXPECT_FALSE(called);
    }
}

TEST_F(DragSessionTest, DestroyingTheSessionDropsTheCompletionAndLeavesTheBackendAlone) {
    auto token = std::make_shared<int>(0);
    bool called = false;
    {
        // Shares the fixture's backend, which outlives this block; the fixture's own session stays
        // Idle and makes no calls.
        DragSession doomed{backend, kTiming};
        doomed.Request(kFile, [token, &called](DragResult) { called = true; }, true, true);
        doomed.PointerMoved();
        backend.calls.clear();
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(token.use_count(), 1);
    // Unlike Shutdown, the destructor does not even leave the target or release the drag.
    EXPECT_TRUE(backend.calls.empty());
}

TEST_F(DragSessionTest, EmptyCompletionIsAllowedOnEveryPath) {
    session.Request(kFile, nullptr, false, true);
    // This and the request before it are answered at once and leave the session Idle, so the third
    // is accepted and runs through to a finished drop.
    session.Request(kFile, nullptr, true, false);
    session.Request(kFile, nullptr, true, true);
    session.PointerMoved();
    session.TargetChanged(true);
    session.TargetStatus(true);
    session.ButtonReleased(now);
    session.TargetFinished(true);
    Wait(0ms);
    EXPECT_EQ(session.GetState(), State::Idle);
}

}  // namespace
