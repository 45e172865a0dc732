// The per-application mixer without a sound server: pacing, silence, sums and the queue bounds.
#include "capture/stream_mixer.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Stereo frames whose left sample is base + frame index and right sample its negative, so a
// frame's origin can be read back from the mix.
std::vector<float> Ramp(float base, std::size_t frames) {
    std::vector<float> v(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        v[2 * i] = base + static_cast<float>(i);
        v[2 * i + 1] = -(base + static_cast<float>(i));
    }
    return v;
}

std::vector<float> Tick(StreamMixer& m, std::size_t frames) {
    std::vector<float> out(2 * frames, 123.0f);  // must all be overwritten
    m.Mix(out.data(), frames);
    return out;
}

TEST(StreamMixer, SilentUntilPrimedThenSampleExact) {
    StreamMixer m;
    m.Configure(4, 16);
    EXPECT_EQ(Tick(m, 3), std::vector<float>(6, 0.0f)) << "no stream: silence, still paced";
    m.Add(7);
    std::vector<float> a = Ramp(1, 3);
    m.Push(7, a.data(), 3);
    EXPECT_EQ(Tick(m, 2), std::vector<float>(4, 0.0f)) << "below the prime it is not heard";
    EXPECT_EQ(m.Queued(7), 3u);
    std::vector<float> b = Ramp(4, 3);
    m.Push(7, b.data(), 3);
    EXPECT_EQ(Tick(m, 5), Ramp(1, 5)) << "primed: frames come out in order, none lost or doubled";
    EXPECT_EQ(m.Queued(7), 1u);
}

TEST(StreamMixer, SumsStreamsAndFillsTheShortOneWithSilence) {
    StreamMixer m;
    m.Configure(2, 16);
    m.Add(1);
    m.Add(2);
    std::vector<float> a = Ramp(10, 4), b = Ramp(100, 2);
    m.Push(1, a.data(), 4);
    m.Push(2, b.data(), 2);
    const std::vector<float> out = Tick(m, 4);
    const std::vector<float> want = {110, -110, 112, -112, 12, -12, 13, -13};
    EXPECT_EQ(out, want);
    // Stream 2 ran dry: it waits for a new prime while stream 1 goes on.
    std::vector<float> c = Ramp(200, 1), d = Ramp(20, 2);
    m.Push(2, c.data(), 1);
    m.Push(1, d.data(), 2);
    EXPECT_EQ(Tick(m, 2), Ramp(20, 2));
    EXPECT_EQ(m.Queued(2), 1u);
}

// A stream whose deliveries come later than the prime allows runs dry once, then waits for more
// before it is heard again, each time up to half the bound; the others keep their prime.
TEST(StreamMixer, StreamThatRunsDryGathersMoreBeforeItIsHeardAgain) {
    StreamMixer m;
    m.Configure(4, 32);
    m.Add(1);
    m.Add(2);
    std::vector<float> block = Ramp(1, 32);
    std::size_t primes[6];
    for (std::size_t& prime : primes) {
        prime = m.StreamPrime(1);
        m.Push(1, block.data(), prime);
        m.Push(2, block.data(), prime + 1);  // exactly enough
        Tick(m, prime + 1);  // one frame short each time
    }
    EXPECT_EQ(std::vector<std::size_t>(primes, primes + 6), (std::vector<std::size_t>{4, 7, 11, 16, 16, 16}));
    EXPECT_EQ(m.StreamPrime(2), 4u) << "only the stream that ran dry waits longer";
    m.Push(1, block.data(), 15);
    m.End(2);
    EXPECT_EQ(Tick(m, 1), std::vector<float>(2, 0.0f)) << "below its grown prime";
}

// A stream that delivers faster than the clock, or in one huge burst, never holds more than the
// bound and keeps its newest frames: its lag stays bounded.
TEST(StreamMixer, QueueIsBoundedAndKeepsTheNewestFrames) {
    struct Case {
        std::size_t queuedFirst;
        std::size_t burst;
    };
    const Case cases[] = {{10, 10}, {0, 50}, {15, 2}, {16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queuedFirst << " + " << c.burst);
        StreamMixer m;
        m.Configure(4, 16);
        EXPECT_EQ(m.MaxFrames(), 16u);
        m.Add(3);
        std::vector<float> first = Ramp(0, c.queuedFirst);
        m.Push(3, first.data(), c.queuedFirst);
        std::vector<float> burst = Ramp(1000, c.burst);
        m.Push(3, burst.data(), c.burst);
        EXPECT_LE(m.Queued(3), 16u);
        const std::size_t queued = m.Queued(3);
        const std::vector<float> out = Tick(m, queued);
        // The last frame out is always the newest delivered.
        EXPECT_EQ(out[2 * queued - 2], 1000.0f + static_cast<float>(c.burst - 1));
        if (c.queuedFirst + c.burst > 16) {
            EXPECT_EQ(queued, 4u) << "cut back to the prime";
        } else {
            EXPECT_EQ(queued, c.queuedFirst + c.burst);
        }
    }
    StreamMixer tight;
    tight.Configure(8, 4);
    EXPECT_EQ(tight.MaxFrames(), 16u) << "the bound leaves room for two primes";
}

TEST(StreamMixer, HolesAreSilenceAndKeepTime) {
    StreamMixer m;
    m.Configure(2, 16);
    m.Add(1);
    std::vector<float> a = Ramp(5, 1);
    m.Push(1, nullptr, 2);
    m.Push(1, a.data(), 1);
    const std::vector<float> want = {0, 0, 0, 0, 5, -5};
    EXPECT_EQ(Tick(m, 3), want);
    m.Push(99, a.data(), 1);  // unknown stream: ignored
    EXPECT_EQ(m.Streams(), 1u);
    EXPECT_EQ(m.Queued(99), 0u);
}

TEST(StreamMixer, EndingStreamPlaysOutThenLeavesAndCanReturn) {
    StreamMixer m;
    m.Configure(4, 16);
    m.Add(1);
    std::vector<float> a = Ramp(1, 3);
    m.Push(1, a.data(), 3);
    m.End(1);  // below the prime, yet its last frames are not lost
    EXPECT_EQ(Tick(m, 2), Ramp(1, 2));
    EXPECT_EQ(m.Streams(), 1u);
    m.Add(1);  // came back before it drained: one stream still
    m.End(1);
    const std::vector<float> want = {3, -3, 0, 0};
    EXPECT_EQ(Tick(m, 2), want);
    EXPECT_EQ(m.Streams(), 0u);
    m.Push(1, a.data(), 3);
    EXPECT_EQ(m.Queued(1), 0u) << "a gone stream takes no data";
    m.Add(1);
    m.Add(1);
    EXPECT_EQ(m.Streams(), 1u);
    m.Configure(4, 16);
    EXPECT_EQ(m.Streams(), 0u);
}

}  // namespace
