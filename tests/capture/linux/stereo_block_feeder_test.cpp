// How the Linux backend turns a record stream's bytes into the callback's stereo blocks: channel
// rules, chunking, holes and frames split across reads. No sound server needed.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture/linux/stereo_block_feeder.h"

namespace {

// Every call the feeder made, flattened, and the size of each call.
struct Calls {
    std::vector<float> samples;
    std::vector<std::size_t> sizes;
    AudioCallback Callback() {
        return [this](const float* data, std::size_t frames) {
            sizes.push_back(frames);
            samples.insert(samples.end(), data, data + 2 * frames);
        };
    }
};

// Frame f, channel c carries f + c / 10 (channel 0 positive, others recognisable).
std::vector<float> Frames(std::size_t frames, unsigned channels) {
    std::vector<float> v(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c) v[f * channels + c] = static_cast<float>(f) + 0.1f * c;
    return v;
}

TEST(StereoBlockFeeder, TakesTheFirstTwoChannelsAndDoublesMono) {
    for (unsigned channels : {1u, 2u, 6u}) {
        SCOPED_TRACE(channels);
        StereoBlockFeeder feeder;
        feeder.Reset(channels);
        Calls calls;
        const std::vector<float> in = Frames(100, channels);
        feeder.Feed(in.data(), in.size() * sizeof(float), calls.Callback());
        feeder.Flush(calls.Callback());
        ASSERT_EQ(calls.sizes, std::vector<std::size_t>{100});
        for (std::size_t f = 0; f < 100; ++f) {
            EXPECT_EQ(calls.samples[2 * f], static_cast<float>(f));
            EXPECT_EQ(calls.samples[2 * f + 1], channels == 1 ? static_cast<float>(f) : f + 0.1f);
        }
    }
}

TEST(StereoBlockFeeder, DeliversLongReadsInChunksOfAtMost16384Frames) {
    StereoBlockFeeder feeder;
    feeder.Reset(6);
    Calls calls;
    const std::vector<float> in = Frames(40000, 6);
    feeder.Feed(in.data(), in.size() * sizeof(float), calls.Callback());
    EXPECT_EQ(calls.sizes, (std::vector<std::size_t>{16384, 16384}));
    feeder.Flush(calls.Callback());
    EXPECT_EQ(calls.sizes, (std::vector<std::size_t>{16384, 16384, 7232}));
    ASSERT_EQ(calls.samples.size(), 80000u);
    for (std::size_t f = 0; f < 40000; f += 997) EXPECT_EQ(calls.samples[2 * f], static_cast<float>(f));
    EXPECT_EQ(calls.samples[2 * 39999], 39999.0f);
}

// The pieces of one read (data, a hole, data) gather into as few blocks as the chunk size allows.
TEST(StereoBlockFeeder, TurnsAHoleIntoSilenceOfTheSameLength) {
    StereoBlockFeeder feeder;
    feeder.Reset(2);
    Calls calls;
    const std::vector<float> in(2 * 10, 0.5f);
    feeder.Feed(in.data(), in.size() * sizeof(float), calls.Callback());
    feeder.Feed(nullptr, 20000 * 2 * sizeof(float), calls.Callback());
    feeder.Feed(in.data(), in.size() * sizeof(float), calls.Callback());
    feeder.Flush(calls.Callback());
    EXPECT_EQ(calls.sizes, (std::vector<std::size_t>{16384, 3636}));
    ASSERT_EQ(calls.samples.size(), 2u * 20020);
    EXPECT_EQ(calls.samples[19], 0.5f);
    for (std::size_t i = 20; i < 2 * 20010; ++i) ASSERT_EQ(calls.samples[i], 0.0f) << i;
    EXPECT_EQ(calls.samples[2 * 20010], 0.5f);
}

TEST(StereoBlockFeeder, KeepsFramesWholeAcrossReadsThatSplitThem) {
    const std::vector<float> in = Frames(300, 6);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t total = in.size() * sizeof(float);
    // Cuts at odd byte offsets, inside and across frames, with a hole in the middle of a frame.
    const std::pair<std::size_t, bool> pieces[] = {{5, false}, {7, false}, {24, false}, {1000, false},
                                                   {13, true}, {11, true}, {total, false}};
    StereoBlockFeeder feeder;
    feeder.Reset(6);
    Calls calls;
    std::size_t at = 0;
    for (auto [size, hole] : pieces) {
        const std::size_t n = std::min(size, total - at);
        feeder.Feed(hole ? nullptr : bytes + at, n, calls.Callback());
        at += n;
    }
    feeder.Flush(calls.Callback());
    ASSERT_EQ(calls.samples.size(), 2u * 300);
    // The 24-byte hole starts 4 bytes into frame 43 (byte 1036) and ends 4 bytes into frame 44:
    // it silences frame 43's channels 1.. and frame 44's channel 0.
    for (std::size_t f = 0; f < 300; ++f) {
        const float left = f == 44 ? 0.0f : static_cast<float>(f);
        const float right = f == 43 ? 0.0f : f + 0.1f;
        EXPECT_EQ(calls.samples[2 * f], left) << f;
        EXPECT_EQ(calls.samples[2 * f + 1], right) << f;
    }
}

TEST(StereoBlockFeeder, ResetForgetsGatheredAndPartialFrames) {
    StereoBlockFeeder feeder;
    feeder.Reset(2);
    Calls calls;
    const float stale[3] = {7.0f, 8.0f, 9.0f};  // one whole frame and half of the next
    feeder.Feed(stale, sizeof stale, calls.Callback());
    feeder.Reset(2);
    feeder.Flush(calls.Callback());
    EXPECT_TRUE(calls.sizes.empty());
    const float frame[2] = {1.0f, 2.0f};
    feeder.Feed(frame, sizeof frame, calls.Callback());
    feeder.Flush(calls.Callback());
    EXPECT_EQ(calls.samples, (std::vector<float>{1.0f, 2.0f}));
}

TEST(StereoBlockFeeder, WithoutACallbackNothingIsCalled) {
    StereoBlockFeeder feeder;
    feeder.Reset(2);
    const std::vector<float> in = Frames(20000, 2);
    feeder.Feed(in.data(), in.size() * sizeof(float), AudioCallback());
    feeder.Flush(AudioCallback());
    Calls calls;
    feeder.Feed(in.data(), 2 * sizeof(float), calls.Callback());
    feeder.Flush(calls.Callback());
    EXPECT_EQ(calls.sizes, std::vector<std::size_t>{1});
}

}  // namespace
