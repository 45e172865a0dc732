// The audition's read-ahead feed on its own: pulled in pieces of any size, a run gives its span in
// order, a loop gives pass after pass with nothing between, looping off ends on a whole pass, and
// a new run or a halt drops what was queued for the old one.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "playback/audition_feed.h"

namespace {

using namespace std::chrono_literals;

// Frame i carries (i, -i).
class Counting final : public AuditionSource {
public:
    explicit Counting(int64_t frames) : frames_(frames) {}
    int32_t Rate() const override { return 48000; }
    int64_t Frames() const override { return frames_; }
    void Read(int64_t at, int64_t n, float* out) override {
        for (int64_t i = 0; i < n; ++i) {
            out[2 * i] = static_cast<float>(at + i);
            out[2 * i + 1] = -static_cast<float>(at + i);
        }
    }

private:
    int64_t frames_;
};

// Pulls `frames` frames in pieces cycling through `sizes`, waiting for the reader when it lags;
// stops early once the run is drained.
std::vector<float> PullFrames(AuditionFeed& feed, uint64_t run, int64_t frames, const std::vector<int64_t>& sizes) {
    std::vector<float> out;
    std::vector<float> piece;
    size_t turn = 0;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (static_cast<int64_t>(out.size() / 2) < frames && std::chrono::steady_clock::now() < limit) {
        const int64_t want = std::min(sizes[turn++ % sizes.size()], frames - static_cast<int64_t>(out.size() / 2));
        piece.resize(static_cast<size_t>(2 * want));
        const int64_t got = feed.Pull(run, piece.data(), want);
        out.insert(out.end(), piece.begin(), piece.begin() + 2 * got);
        if (got == 0) {
            if (feed.Drained(run)) break;
            std::this_thread::sleep_for(1ms);
        }
    }
    return out;
}

// Whether `got` is frames first, first + 1, ... of a span of `n` frames, wrapping round.
::testing::AssertionResult InOrder(const std::vector<float>& got, int64_t n, int64_t first = 0) {
    for (size_t f = 0; f < got.size() / 2; ++f) {
        const auto want = static_cast<float>((first + static_cast<int64_t>(f)) % n);
        if (got[2 * f] != want || got[2 * f + 1] != -want)
            return ::testing::AssertionFailure() << "frame " << f << " is " << got[2 * f] << ", not " << want;
    }
    return ::testing::AssertionSuccess();
}

TEST(AuditionFeed, GivesTheSpanInOrderAndLoopsWithoutAGap) {
    struct Case {
        int64_t frames;
        bool loop;
        std::vector<int64_t> pulls;
    };
    const Case cases[] = {
        {100000, false, {441}},                  // longer than the queue, odd pieces
        {3, true, {1, 7, 1000}},                 // shorter than any block
        {AuditionFeed::kBlockFrames + 1, true, {4096, 17}},
        {AuditionFeed::kAheadFrames, true, {AuditionFeed::kAheadFrames}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        AuditionFeed feed;
        const uint64_t run = feed.Begin(std::make_shared<Counting>(c.frames), c.loop);
        const int64_t total = c.loop ? 5 * c.frames + 2 : c.frames + 1000;
        const std::vector<float> got = PullFrames(feed, run, total, c.pulls);
        EXPECT_EQ(static_cast<int64_t>(got.size() / 2), c.loop ? total : c.frames);
        EXPECT_TRUE(InOrder(got, c.frames));
        EXPECT_EQ(feed.Drained(run), !c.loop);
    }
}

TEST(AuditionFeed, LoopOffEndsOnAWholePassAndANewRunDropsTheOld) {
    AuditionFeed feed;
    const int64_t n = 1000;
    const uint64_t run = feed.Begin(std::make_shared<Counting>(n), true);
    std::vector<float> got = PullFrames(feed, run, 2500, {300});
    feed.SetLoop(false);
    const std::vector<float> rest = PullFrames(feed, run, 1000000, {300});
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(feed.Drained(run));
    EXPECT_EQ(got.size() / 2 % n, 0u) << "the last pass was cut";
    EXPECT_TRUE(InOrder(got, n));

    const uint64_t first = feed.Begin(std::make_shared<Counting>(50000), false);
    PullFrames(feed, first, 100, {100});
    const uint64_t second = feed.Begin(std::make_shared<Counting>(50000), false);
    float frame[2];
    EXPECT_EQ(feed.Pull(first, frame, 1), 0) << "the old run still gives frames";
    EXPECT_TRUE(InOrder(PullFrames(feed, second, 200, {64}), 50000)) << "the new run does not start at its start";
    feed.Halt();
    EXPECT_EQ(feed.Pull(second, frame, 1), 0);
}

}  // namespace
