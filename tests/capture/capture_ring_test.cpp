// The capture ring: capacity, configure keeping the newest frames, the write with its peaks,
// snapshots oldest-first, and a real writer thread racing snapshots and reconfiguration.
#include "capture/capture_ring.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Stereo = kelp_audio::TStereoSampleT<float>;

// Writes frames first .. first+count-1 whose left sample is the frame number and right its negative.
void WriteNumbered(CaptureRing& ring, int64_t first, int64_t count) {
    std::vector<float> block(2 * count);
    for (int64_t i = 0; i < count; ++i) {
        block[2 * i] = static_cast<float>(first + i);
        block[2 * i + 1] = -static_cast<float>(first + i);
    }
    ring.Write(block.data(), static_cast<size_t>(count));
}

std::vector<float> Left(const Stereo& s) { return {s.left.data, s.left.data + s.left.count}; }

TEST(CaptureRingTest, CapacityRoundsHalfUpAndIsAtLeastOne) {
    struct Case { int rate; double seconds; int64_t capacity; };
    const Case cases[] = {
        {48000, 2.0, 96000}, {48000, 6.0, 288000}, {48000, 10.0, 480000},
        {44100, 0.5, 22050}, {3, 0.5, 2},  // 1.5 rounds up
        {48000, 0.0, 1}, {0, 6.0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureRing::Capacity(c.rate, c.seconds), c.capacity) << c.rate << " Hz, " << c.seconds << " s";
    }
}

TEST(CaptureRingTest, FreshConfigureIsSilentAndKeepsCounters) {
    CaptureRing ring;
    ring.Configure(48000, 6.0);
    ASSERT_EQ(ring.buffer.left.count, 288000);
    EXPECT_EQ(ring.writePos, 0);
    EXPECT_EQ(ring.totalFrames, 0);
    EXPECT_EQ(ring.sampleRate, 48000);
    EXPECT_EQ(ring.buffer.right.sampleRate, 48000);
    for (int64_t i = 0; i < ring.buffer.left.count; i += 4999) {
        ASSERT_EQ(ring.buffer.left.data[i], 0.0f);
        ASSERT_EQ(ring.buffer.right.data[i], 0.0f);
    }
}

TEST(CaptureRingTest, WrapsAndSnapshotsOldestFirst) {
    CaptureRing ring;
    ring.Configure(3, 1.0);
    WriteNumbered(ring, 0, 5);
    EXPECT_EQ((std::vector<float>{ring.buffer.left.data, ring.buffer.left.data + 3}), (std::vector<float>{3, 4, 2}));
    EXPECT_EQ(ring.writePos, 2);

    Stereo out;
    EXPECT_EQ(ring.Snapshot(out), 5);
    EXPECT_EQ(Left(out), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(out.right.data[0], -2.0f);
    EXPECT_EQ(out.left.sampleRate, 3);
}

TEST(CaptureRingTest, SameConfigureChangesNothing) {
    CaptureRing ring;
    ring.Configure(10, 1.0);
    WriteNumbered(ring, 0, 13);
    ring.Configure(10, 1.04);  // rounds to the same 10 frames
    EXPECT_EQ(ring.writePos, 3);
    EXPECT_EQ(ring.totalFrames, 13);
    EXPECT_EQ(ring.buffer.left.data[0], 10.0f);
}

TEST(CaptureRingTest, ShrinkKeepsNewestAndGrowPadsSilenceInFront) {
    CaptureRing ring;
    ring.Configure(48000, 6.0);
    WriteNumbered(ring, 0, 300000);  // wraps once
    ring.pendingPeak[0] = 0.25f;

    ring.Configure(48000, 2.0);
    Stereo out;
    ASSERT_EQ(ring.Snapshot(out), 300000);
    ASSERT_EQ(out.left.count, 96000);
    for (int64_t i = 0; i < 96000; ++i) ASSERT_EQ(out.left.data[i], static_cast<float>(300000 - 96000 + i)) << i;
    EXPECT_EQ(ring.pendingPeak[0], 0.25f);

    ring.Configure(48000, 6.0);
    ASSERT_EQ(ring.Snapshot(out), 300000);
    ASSERT_EQ(out.left.count, 288000);
    for (int64_t i = 0; i < 192000; ++i) ASSERT_EQ(out.left.data[i], 0.0f) << i;
    for (int64_t i = 0; i < 96000; ++i) ASSERT_EQ(out.left.data[192000 + i], static_cast<float>(204000 + i)) << i;
}

TEST(CaptureRingTest, RateChangeClearsHistoryButCountsOn) {
    CaptureRing ring;
    ring.Configure(48000, 2.0);
    WriteNumbered(ring, 1, 1000);
    ring.Configure(44100, 2.0);
    Stereo out;
    EXPECT_EQ(ring.Snapshot(out), 1000);
    ASSERT_EQ(out.left.count, 88200);
    EXPECT_EQ(out.left.sampleRate, 44100);
    for (int64_t i = 0; i < out.left.count; ++i) ASSERT_EQ(out.left.data[i], 0.0f);
}

TEST(CaptureRingTest, UnconfiguredRingDropsWritesUncounted) {
    CaptureRing ring;
    WriteNumbered(ring, 0, 10);
    EXPECT_EQ(ring.totalFrames, 0);
    EXPECT_EQ(ring.pendingPeak[0], 0.0f);
    Stereo out;
    EXPECT_EQ(ring.Snapshot(out), 0);
    EXPECT_EQ(out.left.count, 0);
    EXPECT_EQ(out.left.data, nullptr);
    EXPECT_EQ(out.left.sampleRate, 0);
}

TEST(CaptureRingTest, PeaksIgnoreNaNAndInfinity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CaptureRing ring;
    ring.Configure(100, 1.0);
    const float block[] = {0.3f, -0.9f, -0.8f, 0.1f, nan, nan, inf, -inf};
    ring.Write(block, 4);
    EXPECT_EQ(ring.pendingPeak[0], 0.8f);
    EXPECT_EQ(ring.pendingPeak[1], 0.9f);
    EXPECT_EQ(ring.totalFrames, 4);
    // Samples are stored as delivered, unclipped.
    EXPECT_TRUE(std::isinf(ring.buffer.left.data[3]));
}

TEST(CaptureRingTest, SnapshotReusesOwnedStorageAndReplacesBorrowed) {
    CaptureRing ring;
    ring.Configure(8, 1.0);
    Stereo out;
    ring.Snapshot(out);
    float* first = out.left.data;
    WriteNumbered(ring, 0, 3);
    ring.Snapshot(out);
    EXPECT_EQ(out.left.data, first);

    float foreign[8] = {};
    Stereo borrowed;
    borrowed.left = {8, foreign, 8, true};
    borrowed.right = {8, foreign, 8, true};
    ring.Snapshot(borrowed);
    EXPECT_NE(borrowed.left.data, foreign);
    EXPECT_FALSE(borrowed.left.borrowed);
    EXPECT_EQ(borrowed.left.data[7], 2.0f);
    EXPECT_EQ(foreign[7], 0.0f);
}

// The appending snapshot must hold exactly what a whole snapshot holds, whatever arrives between
// two looks: nothing, a few frames, blocks that wrap the ring, more than its room, more than the
// whole ring, and after a length or rate change (also one that changes the length back).
TEST(CaptureRingTest, AppendingSnapshotMatchesWholeSnapshot) {
    CaptureRing ring;
    ring.Configure(100, 1.0);
    RingCopy copy;
    Stereo whole, view;
    // Up to an eighth of a ring of new frames always fits after the frames held; more may or
    // may not (the copy moves back to the front of its room only when needed).
    enum class Copy { Append, Whole, Either };
    struct Step {
        int64_t frames;  // written before the look
        Copy expect;
        int rate = 0;  // configured before the writes when not 0
        double seconds = 0.0;
    };
    const Copy A = Copy::Append, W = Copy::Whole, E = Copy::Either;
    const Step steps[] = {
        {0, W},  // the first look
        {0, A}, {1, A}, {7, A}, {49, E}, {12, A}, {50, E}, {51, E}, {99, E}, {3, A}, {33, E}, {12, A},
        {17, E}, {70, E}, {100, E}, {250, W}, {5, A}, {11, A}, {12, A}, {9, A}, {12, A}, {12, A},
        {40, W, 100, 2.5}, {31, A}, {180, E}, {6, W, 100, 0.5}, {6, A},
        // A new rate, and lengths changed back and forth: each is a new ring.
        {8, W, 300, 0.5}, {8, W, 100, 1.0}, {8, W, 100, 0.5}, {8, W, 100, 1.0}, {1, A},
    };
    int64_t next = 0;
    int index = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        if (st.rate != 0) ring.Configure(st.rate, st.seconds);
        WriteNumbered(ring, next + 1, st.frames);  // frame f stored as f + 1: silence stays apart
        next += st.frames;
        const uint64_t wholeBefore = copy.wholeCopies;
        const int64_t head = ring.SnapshotAppend(copy);
        copy.Borrow(view);
        EXPECT_EQ(ring.Snapshot(whole), head);
        if (st.expect != Copy::Either) {
            EXPECT_EQ(copy.wholeCopies - wholeBefore, st.expect == Copy::Whole ? 1u : 0u);
        }
        EXPECT_TRUE(view.left.borrowed);
        EXPECT_EQ(view.left.sampleRate, whole.left.sampleRate);
        ASSERT_EQ(view.left.count, whole.left.count);
        ASSERT_EQ(Left(view), Left(whole));
        ASSERT_EQ(std::vector<float>(view.right.data, view.right.data + view.right.count),
                  std::vector<float>(whole.right.data, whole.right.data + whole.right.count));
    }
}

// Blocks of 480 frames (10 ms at 48 kHz) arriving at chosen times, then 10 ms blocks in real
// time for 600 ms more: a gap is the wall-clock time the blocks after a pause do not cover, past a
// second while running, past a few milliseconds after a restart. A late backlog, in one block or
// in many quick ones (a sink catching up), covers its time and is none.
TEST(CaptureRingTest, TimeTheBlocksDoNotCoverIsKeptAsAGapAtItsFrame) {
    constexpr int64_t kMs = 1'000'000;
    struct Arrival {
        int64_t atMs;
        size_t frames;
        bool breakBefore;  // a restart just before this block
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<RecordingGap> gaps;
    };
    std::vector<Arrival> catchUp = {{10, 480, false}};
    for (int i = 0; i < 250; ++i) catchUp.push_back({2010 + i / 25, 480, false});  // 2.5 s within 10 ms
    const Case cases[] = {
        {"steady", {{10, 480, false}, {20, 480, false}, {30, 480, false}}, {}},
        {"jitter under a second", {{10, 480, false}, {900, 480, false}, {910, 480, false}}, {}},
        {"stalled 2 s", {{10, 480, false}, {2020, 480, false}}, {{480, 2.0}}},
        {"late backlog in one block", {{10, 480, false}, {2010, 96000, false}}, {}},
        {"late backlog in many blocks", catchUp, {}},
        {"restart of 50 ms", {{10, 480, false}, {70, 480, true}}, {{480, 0.05}}},
        {"restart of 5 ms", {{10, 480, false}, {25, 480, true}}, {}},
        {"the first block ever", {{5000, 480, true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRing ring;
        ring.Configure(48000, 6.0);
        std::vector<float> block(2 * 96000, 0.25f);
        for (const Arrival& a : c.arrivals) {
            if (a.breakBefore) ring.gaps.MarkBreak();
            ring.Write(block.data(), a.frames, a.atMs * kMs);
        }
        std::vector<RecordingGap> gaps;
        ring.gaps.CopyInto(0, ring.totalFrames, gaps);
        EXPECT_TRUE(gaps.empty()) << "a gap is only known once the blocks after it had time to cover it";
        const int64_t from = c.arrivals.back().atMs;
        for (int64_t t = from + 10; t <= from + 600; t += 10) ring.Write(block.data(), 480, t * kMs);
        ring.gaps.CopyInto(0, ring.totalFrames, gaps);
        ASSERT_EQ(gaps.size(), c.gaps.size());
        for (size_t i = 0; i < gaps.size(); ++i) {
            EXPECT_EQ(gaps[i].frame, c.gaps[i].frame);
            EXPECT_NEAR(gaps[i].seconds, c.gaps[i].seconds, 1e-6);
        }
        EXPECT_EQ(ring.gaps.LastArrival(), (from + 600) * kMs);
    }

    // Only the asked frames are copied; a new rate forgets the gaps, a new length keeps them.
    CaptureRing ring;
    ring.Configure(48000, 6.0);
    std::vector<float> block(2 * 480, 0.0f);
    for (int i = 0; i < 3; ++i) {
        // A block after 3 s, then 600 ms of real-time blocks that settle it.
        for (int64_t t = 0; t <= 600; t += 10) ring.Write(block.data(), 480, (1 + 3000 * i + t) * kMs);
    }
    std::vector<RecordingGap> gaps;
    ring.gaps.CopyInto(0, ring.totalFrames, gaps);
    ASSERT_EQ(gaps.size(), 2u);
    ring.gaps.CopyInto(61 * 480 + 1, ring.totalFrames, gaps);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].frame, 2 * 61 * 480);
    ring.Configure(48000, 8.0);
    ring.gaps.CopyInto(0, ring.totalFrames, gaps);
    EXPECT_EQ(gaps.size(), 2u);
    const uint64_t added = ring.gaps.Added();
    ring.Configure(44100, 8.0);
    ring.gaps.CopyInto(0, ring.totalFrames, gaps);
    EXPECT_TRUE(gaps.empty());
    EXPECT_NE(ring.gaps.Added(), added) << "a reader sees its copy is stale";
    EXPECT_EQ(ring.gaps.LastArrival(), 0);
}

TEST(StereoSampleTest, AllocZeroAndMoveLeaveSourceEmpty) {
    Stereo a;
    EXPECT_TRUE(a.Alloc(0));
    EXPECT_EQ(a.left.count, 0);
    EXPECT_EQ(a.right.data, nullptr);
    EXPECT_EQ(a.left.sampleRate, 44100);

    ASSERT_TRUE(a.Alloc(4));
    a.left.sampleRate = a.right.sampleRate = 96000;
    Stereo b;
    b = std::move(a);
    EXPECT_EQ(b.left.count, 4);
    EXPECT_EQ(b.right.sampleRate, 96000);
    EXPECT_EQ(a.left.data, nullptr);
    EXPECT_EQ(a.left.count, 0);
    EXPECT_FALSE(a.left.borrowed);
}

// A writer thread delivers blocks whose samples are their absolute frame numbers while this thread
// snapshots (whole or appending) and reconfigures. Every snapshot must be one consistent picture: its newest frame is
// totalFrames - 1, frames are consecutive, and silence appears only in front (before frame 0, or
// before the first frame after a rate change).
TEST(CaptureRingTest, SnapshotsStayConsistentWhileWriterRuns) {
    CaptureRing ring;
    ring.Configure(1000, 2.0);
    std::atomic<bool> stop{false};
    std::thread writer;
    // A failed ASSERT returns from the test: the writer must still be stopped and joined, or the
    // joinable thread's destructor ends the whole run before the failure is reported.
    struct StopAndJoin {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~StopAndJoin() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } guard{stop, writer};
    writer = std::thread([&] {
        // Frame f is stored as f + 1 so that silence (0.0) can never be mistaken for frame 0.
        // Values stay exact in float up to 2^24 frames.
        std::vector<float> block(2 * 480);
        int64_t next = 0;
        while (!stop && next < (1 << 24) - 1000) {
            const int64_t n = 1 + next % 480;
            for (int64_t i = 0; i < n; ++i) block[2 * i] = block[2 * i + 1] = static_cast<float>(next + i + 1);
            ring.Write(block.data(), static_cast<size_t>(n));
            next += n;
        }
    });

    const struct { int rate; double seconds; } configs[] = {{1000, 2.0}, {1000, 5.0}, {1000, 1.0}, {2000, 1.0}, {1000, 3.0}};
    Stereo out;
    RingCopy copy;
    for (int round = 0; round < 4000; ++round) {
        if (round % 200 == 199) {
            const auto& c = configs[(round / 200) % 5];
            ring.Configure(c.rate, c.seconds);
        }
        // Whole and appending snapshots take turns in runs (an appending one needs its previous).
        int64_t total = 0;
        if (round % 400 < 200) {
            total = ring.Snapshot(out);
        } else {
            total = ring.SnapshotAppend(copy);
            copy.Borrow(out);
        }
        const int64_t n = out.left.count;
        ASSERT_GT(n, 0);
        // From the newest backwards the frames count down until the history ends in silence.
        int64_t i = n - 1;
        int64_t expected = total;  // frame total-1 is stored as total
        for (; i >= 0 && out.left.data[i] != 0.0f; --i, --expected) {
            ASSERT_EQ(out.left.data[i], static_cast<float>(expected)) << "round " << round << " index " << i;
            ASSERT_EQ(out.right.data[i], out.left.data[i]);
        }
        for (; i >= 0; --i) ASSERT_EQ(out.left.data[i], 0.0f) << "silence after audio, round " << round;
    }
    stop = true;
    writer.join();
    EXPECT_GT(ring.totalFrames, 0);
}

// A grab takes the newest frames straight from the ring, whatever the view shows: oldest first
// across the wrap, and never more than the ring holds.
TEST(CaptureRingTest, CopyNewestFramesTakesTheNewestAcrossTheWrap) {
    CaptureRing ring;
    ring.Configure(5, 1.0);
    WriteNumbered(ring, 0, 7);  // holds 2 3 4 5 6, writePos 2
    struct Case { int64_t asked; std::vector<float> left; };
    const Case cases[] = {
        {1, {6}}, {2, {5, 6}}, {3, {4, 5, 6}}, {5, {2, 3, 4, 5, 6}}, {99, {2, 3, 4, 5, 6}}, {0, {}},
    };
    for (const Case& c : cases) {
        Stereo out;
        EXPECT_EQ(ring.CopyNewestFrames(c.asked, out), static_cast<int64_t>(c.left.size())) << c.asked;
        EXPECT_EQ(Left(out), c.left) << c.asked;
        for (int64_t i = 0; i < out.right.count; ++i) EXPECT_EQ(out.right.data[i], -out.left.data[i]);
        if (out.left.count > 0) {
            EXPECT_EQ(out.left.sampleRate, 5);
        }
    }
}

}  // namespace
