// The libpulse audition against the private PulseAudio of scripts/pulse-server, heard at the
// default sink's monitor: the samples in order, loops without a gap, a quick stop, and a frozen
// server that holds up nothing (neither the calls nor the window of an app that plays).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "capture/loopback_capture.h"
#include "playback/audition_feed.h"
#include "playback/linux/pulse/pulse_audition.h"
#include "tests/capture/linux/pulse/pulse_rig.h"
#include "tests/playback/monitor_recorder.h"
#include "tests/support/app_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = pulse_rig::kStereo44.rate;
// -90 dBFS: the server's conversions (to the sink's 16 bits and back) stay well under it.
const float kMaxError = static_cast<float>(std::pow(10.0, -90.0 / 20.0));

// Frames that tell every position apart: a noise-like pair per frame, never silent.
class TestSource final : public AuditionSource {
public:
    explicit TestSource(int64_t frames, uint32_t seed = 1) : samples_(static_cast<size_t>(2 * frames)) {
        uint32_t x = seed;
        for (float& v : samples_) {
            x = x * 1664525u + 1013904223u;
            const float r = static_cast<float>(x >> 8) / static_cast<float>(1u << 24);  // 0..1
            v = (r < 0.5f ? -1.0f : 1.0f) * (0.05f + 0.4f * r);
        }
    }
    int32_t Rate() const override { return kRate; }
    int64_t Frames() const override { return static_cast<int64_t>(samples_.size() / 2); }
    void Read(int64_t at, int64_t n, float* out) override {
        std::copy_n(samples_.data() + 2 * at, 2 * n, out);
    }
    float At(int64_t frame, int channel) const { return samples_[static_cast<size_t>(2 * frame + channel)]; }

private:
    std::vector<float> samples_;
};

// PulseAudio's monitor misses the first few milliseconds of a new stream (the sink rewinds to
// play it sooner; what the monitor delivered before cannot be taken back): at most this many.
constexpr int64_t kLostAtStart = kRate / 50;

// Where the source's frame 0 lies in the recording whose first sound is at `first`: the source's
// frame k (k < kLostAtStart) that the first sound is; nothing when none matches.
std::optional<int64_t> Align(const std::vector<float>& rec, int64_t first, const TestSource& source) {
    for (int64_t k = 0; k < kLostAtStart; ++k) {
        bool same = true;
        for (int64_t j = 0; j < 64 && same; ++j)
            for (int c = 0; c < 2 && same; ++c) {
                const size_t i = static_cast<size_t>(2 * (first + j) + c);
                same = i < rec.size() && std::fabs(rec[i] - source.At((k + j) % source.Frames(), c)) < kMaxError;
            }
        if (same) return first - k;
    }
    return std::nullopt;
}

// The largest difference between the recording from `first` on (the source's frame
// first - zero) and `passes` passes of `source` from there.
float WorstError(const std::vector<float>& rec, int64_t zero, int64_t first, const TestSource& source, int64_t passes) {
    const int64_t n = source.Frames();
    float worst = 0.0f;
    for (int64_t f = first - zero; f < passes * n; ++f)
        for (int c = 0; c < 2; ++c) {
            const size_t i = static_cast<size_t>(2 * (zero + f) + c);
            const float heard = i < rec.size() ? rec[i] : 0.0f;
            worst = std::max(worst, std::fabs(heard - source.At(f % n, c)));
        }
    return worst;
}

// Sound in the recording from `from` on: the frames up to the last louder than silence.
int64_t SoundEnd(const std::vector<float>& rec, int64_t from) {
    int64_t last = from;
    for (size_t i = static_cast<size_t>(2 * from); i < rec.size(); ++i)
        if (std::fabs(rec[i]) > 1e-4f) last = static_cast<int64_t>(i / 2) + 1;
    return last;
}

class PulseAuditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = pulse_rig::MissingServer();
        ASSERT_TRUE(missing.empty()) << missing;
    }
};

TEST_F(PulseAuditionTest, PlaysTheSamplesInOrderThenEnds) {
    MonitorRecorder recorder(pulse_rig::kStereo44.id, kRate);
    ASSERT_EQ(recorder.Error(), "");
    std::this_thread::sleep_for(200ms);
    const auto source = std::make_shared<TestSource>(kRate * 3 / 10);  // 0.3 s
    const auto audition = CreatePulseAudition();
    audition->Start(source, false);
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return audition->State() == AuditionState::Playing; }, 10s))
        << audition->Failure();
    // The server lists it by its name.
    std::string inputs;
    ASSERT_TRUE(pulse_rig::Pactl({"list", "sink-inputs"}, &inputs));
    EXPECT_NE(inputs.find("media.name = \"Wavepluck audition\""), std::string::npos) << inputs;
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return audition->State() == AuditionState::Idle; }, 10s))
        << "it never ended";
    // Heard to its end, within the clock's last update.
    EXPECT_NEAR(static_cast<double>(audition->FramesHeard()), static_cast<double>(source->Frames()), kRate * 0.05);
    std::this_thread::sleep_for(300ms);

    const std::vector<float> rec = recorder.Samples();
    const int64_t first = recorder.FirstSound();
    ASSERT_GE(first, 0) << "nothing reached the monitor";
    const std::optional<int64_t> zero = Align(rec, first, *source);
    ASSERT_TRUE(zero) << "the first sound is none of the span's first frames";
    EXPECT_LT(WorstError(rec, *zero, first, *source, 1), kMaxError);
    EXPECT_EQ(SoundEnd(rec, first) - *zero, source->Frames()) << "more or less than the span was heard";
}

TEST_F(PulseAuditionTest, LoopsFollowEachOtherWithoutAGapAndEndOnAWholePass) {
    MonitorRecorder recorder(pulse_rig::kStereo44.id, kRate);
    ASSERT_EQ(recorder.Error(), "");
    std::this_thread::sleep_for(200ms);
    const auto source = std::make_shared<TestSource>(kRate / 10, 7);  // 0.1 s
    const auto audition = CreatePulseAudition();
    audition->Start(source, true);
    constexpr int64_t kPasses = 5;
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return audition->FramesHeard() >= kPasses * source->Frames(); }, 10s))
        << audition->Failure();
    const int64_t heardAtLoopOff = audition->FramesHeard();
    audition->SetLoop(false);
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return audition->State() == AuditionState::Idle; }, 10s));
    std::this_thread::sleep_for(300ms);

    const std::vector<float> rec = recorder.Samples();
    const int64_t first = recorder.FirstSound();
    ASSERT_GE(first, 0);
    const std::optional<int64_t> zero = Align(rec, first, *source);
    ASSERT_TRUE(zero) << "the first sound is none of the span's first frames";
    const int64_t heard = SoundEnd(rec, first) - *zero;
    const int64_t passes = heard / source->Frames();
    EXPECT_EQ(heard % source->Frames(), 0) << "the last pass was cut, or frames went missing or were added";
    EXPECT_GE(passes, kPasses);
    // What was queued when the loop went off still plays, no more.
    EXPECT_LE(passes * source->Frames(), heardAtLoopOff + 2 * AuditionFeed::kAheadFrames);
    EXPECT_LT(WorstError(rec, *zero, first, *source, passes), kMaxError);
}

TEST_F(PulseAuditionTest, StopSilencesWithinOneBlock) {
    MonitorRecorder recorder(pulse_rig::kStereo44.id, kRate);
    ASSERT_EQ(recorder.Error(), "");
    std::this_thread::sleep_for(200ms);
    const auto source = std::make_shared<TestSource>(kRate * 3, 3);  // 3 s
    const auto audition = CreatePulseAudition();
    audition->Start(source, false);
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return audition->FramesHeard() >= kRate / 2; }, 10s));
    const int64_t heard = audition->FramesHeard();
    audition->Stop();
    EXPECT_EQ(audition->State(), AuditionState::Idle);
    std::this_thread::sleep_for(500ms);

    const std::vector<float> rec = recorder.Samples();
    const int64_t first = recorder.FirstSound();
    ASSERT_GE(first, 0);
    const std::optional<int64_t> zero = Align(rec, first, *source);
    ASSERT_TRUE(zero);
    const int64_t played = SoundEnd(rec, first) - *zero;
    EXPECT_LE(played, heard + AuditionFeed::kBlockFrames) << "it played on after the stop";
    EXPECT_LT(played, source->Frames());
}

TEST_F(PulseAuditionTest, FrozenServerHoldsUpNothingAndTheNextStartConnectsAnew) {
    const auto source = std::make_shared<TestSource>(kRate / 10);
    const auto audition = CreatePulseAudition();
    // Connected once before the freeze: the kept connection must not be trusted blindly either.
    audition->Start(source, false);
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return audition->State() == AuditionState::Idle; }, 10s))
        << audition->Failure();

    ASSERT_TRUE(pulse_rig::ServerControl("freeze"));
    const auto before = Clock::now();
    audition->Start(source, false);
    audition->Stop();
    audition->Start(source, true);
    // Far above what three calls take, far below a wait on the server.
    EXPECT_LT(Clock::now() - before, 1s) << "a call waited for the frozen server";
    EXPECT_EQ(audition->State(), AuditionState::Starting);
    EXPECT_TRUE(pulse_rig::WaitUntil([&] { return audition->State() == AuditionState::Failed; }, 10s));
    EXPECT_NE(audition->Failure().find("does not answer"), std::string::npos) << audition->Failure();
    ASSERT_TRUE(pulse_rig::ServerControl("thaw"));

    audition->Start(source, false);
    EXPECT_TRUE(pulse_rig::WaitUntil([&] { return audition->State() == AuditionState::Idle; }, 10s))
        << audition->Failure();
    EXPECT_EQ(audition->Failure(), "");
}

// A headless app in a private home with a 6 s history, on the private server.
class PulseAuditionApp : public ::testing::Test {
protected:
    PulseAuditionApp() : scopedHome(home.path()) {
        fake_platform::Reset();
        WriteFile(home.path() / ".config" / "Wavepluck" / "settings.json", "{\"bufferSeconds\": 6}\n");
        ui.BuildFonts(app);
    }
    void SetUp() override {
        const std::string missing = pulse_rig::MissingServer();
        ASSERT_TRUE(missing.empty()) << missing;
    }

    TempDir home;
    ScopedHome scopedHome;
    HeadlessUi ui;
    App app;
};

// The app with the real audition: Enter on a frozen server, and the frames go on; the failure
// comes as a toast.
TEST_F(PulseAuditionApp, FrozenServerLeavesTheWindowDrawing) {
    FakeCapture::onCreate = [](FakeCapture& c) { c.rate = kRate; };
    app.Init(AppHost{&FakeCapture::Create, nullptr, &CreateAudition});
    FakeCapture::onCreate = nullptr;
    ui.Frame(app);
    FakeCapture::last->DeliverConstant(0.25f, -0.25f, kRate);
    ui.Frame(app);
    app.SelectAll();

    ASSERT_TRUE(pulse_rig::ServerControl("freeze"));
    ui.Tap(app, ImGuiKey_Enter);
    ASSERT_TRUE(app.auditionOn);
    int frames = 0;
    Clock::duration slowest{};
    const bool told = pulse_rig::WaitUntil([&] {
        const auto t0 = Clock::now();
        ui.Frame(app);
        slowest = std::max(slowest, Clock::now() - t0);
        ++frames;
        return !app.auditionOn;
    }, 10s);
    ASSERT_TRUE(pulse_rig::ServerControl("thaw"));
    EXPECT_TRUE(told) << "the audition never gave up";
    EXPECT_TRUE(app.toastIsError);
    EXPECT_NE(app.toastText.find("does not answer"), std::string::npos) << app.toastText;
    // A frame that waited for the server would take seconds.
    EXPECT_LT(slowest, 1s);
    EXPECT_GT(frames, 20);
    app.Shutdown();
}

// The whole way round with the real capture: a played tone is selected, auditioned, recorded again
// from the output, and that second recording lies inside the span the history marks "audition".
TEST_F(PulseAuditionApp, TheRecordedAuditionLiesInsideItsMark) {
    const auto tone = home.path() / "tone.wav";
    ASSERT_TRUE(pulse_rig::WriteTone(tone, kRate, {0.5, 0.5}, 0.3));
    app.Init(AppHost{&CreateLoopbackCapture, nullptr, &CreateAudition});  // the default output, 44.1 kHz
    const auto framesFor = [&](std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            ui.Frame(app);
            std::this_thread::sleep_for(10ms);
        }
    };
    ASSERT_TRUE(pulse_rig::WaitUntil([&] {
        ui.Frame(app);
        return !app.captureStarting && app.capture->IsRunning();
    }, 10s)) << app.capture->LastError();
    framesFor(300ms);
    ASSERT_EQ(pulse_rig::Run({"paplay", tone.string()}), 0);
    framesFor(500ms);

    // Loud frames of the history from `after` on: the first and one past the last.
    const auto loud = [&](int64_t after, int64_t& first, int64_t& end) {
        const std::vector<float> lane = ViewLane(app, 0);
        const int64_t start = app.headFrame - static_cast<int64_t>(lane.size());
        first = end = -1;
        for (int64_t f = std::max(after, start); f < app.headFrame; ++f)
            if (std::fabs(lane[static_cast<size_t>(f - start)]) > 0.1f) {
                if (first < 0) first = f;
                end = f + 1;
            }
    };
    app.SetPaused(true);
    ui.Frame(app);
    int64_t toneFrom = 0, toneEnd = 0;
    loud(app.HistoryStart(), toneFrom, toneEnd);
    ASSERT_GE(toneFrom, 0) << "the tone was not recorded";
    const int64_t pausedAt = app.headFrame;
    app.hasSelection = true;
    app.selStart = toneFrom;
    app.selEnd = toneEnd;
    ui.Tap(app, ImGuiKey_Enter);
    ASSERT_TRUE(app.auditionOn);
    ASSERT_TRUE(pulse_rig::WaitUntil([&] {
        ui.Frame(app);
        return !app.auditionOn;
    }, 10s));
    EXPECT_EQ(app.toastText, "") << "the audition failed";
    framesFor(600ms);
    app.SetPaused(false);
    ui.Frame(app);

    int64_t heardFrom = 0, heardEnd = 0;
    loud(pausedAt, heardFrom, heardEnd);
    ASSERT_GE(heardFrom, 0) << "the audition did not reach the history";
    EXPECT_NEAR(static_cast<double>(heardEnd - heardFrom), static_cast<double>(toneEnd - toneFrom), kRate * 0.02);
    std::vector<MarkedSpan> marks;
    app.auditionMarks.CopyInto(pausedAt, app.headFrame, marks);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_LE(marks[0].from, heardFrom);
    EXPECT_GE(marks[0].to, heardEnd);
    // Not much more: a mark that swallowed the rest of the history would hide new sound.
    EXPECT_LT(marks[0].to - heardEnd, kRate / 2);
    EXPECT_LT(heardFrom - marks[0].from, kRate / 2);
    app.Shutdown();
}

}  // namespace
