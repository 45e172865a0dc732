// The history behind the ring: whatever is written from it is, bit for bit, the 24-bit
// conversion of what was recorded, for any span (across blocks, after old blocks were let go,
// ending at the newest frame, across the float/compressed boundary), whatever the content; its
// summaries draw what the floats would; its accounting is the bytes it holds.
#include "capture/history_reader.h"
#include "capture/history_store.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/flac_block.h"
#include "audio/wav_writer.h"

namespace {

constexpr int kRate = 48000;
constexpr int64_t kBlock = HistoryStore::kBlockFrames;

// Content that exercises the conversion and the compression: a tone with noise, runs of digital
// silence, full scale and beyond, NaN and infinities, values just under half a 24-bit step.
std::vector<float> Content(int64_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t part = (i / 30011) % 6;
        for (int c = 0; c < 2; ++c) {
            float v = 0.0f;
            switch (part) {
            case 0: v = 0.5f * std::sin(0.01f * static_cast<float>(i) * static_cast<float>(c + 1)) + 0.01f * noise(random); break;
            case 1: v = 0.0f; break;
            case 2: v = noise(random); break;
            case 3: v = (i % 7 == 0) ? std::numeric_limits<float>::quiet_NaN() : (i % 11 == 0 ? -1e9f : 1.5f * noise(random)); break;
            case 4: v = (i % 5 == 0) ? std::numeric_limits<float>::infinity() : 0.4f / 8388607.0f; break;
            default: v = (i % 2 ? 1.0f : -1.0f); break;
            }
            s[2 * static_cast<size_t>(i) + static_cast<size_t>(c)] = v;
        }
    }
    return s;
}

std::vector<int32_t> Expected24(const std::vector<float>& interleaved, int64_t from, int64_t n, int channel) {
    std::vector<float> plain(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) plain[static_cast<size_t>(i)] = interleaved[2 * static_cast<size_t>(from + i) + static_cast<size_t>(channel)];
    std::vector<int32_t> out(static_cast<size_t>(n));
    kelp_audio::wav_detail::ToPcm24Run(plain.data(), out.data(), n);
    return out;
}

// A recording of `seconds` written in uneven blocks into a ring that holds `ringSeconds`, with a
// history of `historySeconds`; the store takes its blocks as a worker would, between writes.
struct Recording {
    CaptureRing ring;
    HistoryStore store;
    std::vector<float> written;

    Recording(double ringSeconds, double historySeconds, double seconds, uint32_t seed) {
        ring.Configure(kRate, ringSeconds);
        store.Configure(ring, kRate, CaptureRing::Capacity(kRate, historySeconds));
        store.Stop();  // the test takes the blocks itself
        const int64_t frames = static_cast<int64_t>(seconds * kRate);
        written = Content(frames, seed);
        std::mt19937 random(seed);
        int64_t taken = 0;
        for (int64_t at = 0; at < frames;) {
            const int64_t n = std::min<int64_t>(frames - at, 1 + random() % 16384);
            ring.Write(written.data() + 2 * at, static_cast<size_t>(n));
            at += n;
            // Now and then, as a worker wakes, but always well before the ring lets a block go.
            if (at - taken > 2 * kBlock || random() % 8 == 0) {
                store.TakeFinished();
                taken = at;
            }
        }
        store.TakeFinished();
    }
};

TEST(FlacBlockTest, DecodesToTheValuesEncodedAndRefusesWhatIsNot) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> any(-8388607, 8388607);
    for (const int64_t frames : {int64_t{1}, int64_t{4095}, kBlock}) {
        SCOPED_TRACE(frames);
        std::vector<int32_t> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) {
            l[static_cast<size_t>(i)] = i % 3 == 0 ? 8388607 : any(random);
            r[static_cast<size_t>(i)] = i % 5 == 0 ? -8388607 : any(random);
        }
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kelp_audio::EncodeFlacBlock(l.data(), r.data(), frames, kRate, 5, bytes));
        std::vector<int32_t> l2(static_cast<size_t>(frames)), r2(static_cast<size_t>(frames));
        ASSERT_TRUE(kelp_audio::DecodeFlacBlock(bytes.data(), bytes.size(), frames, l2.data(), r2.data()));
        EXPECT_EQ(l2, l);
        EXPECT_EQ(r2, r);
        std::vector<int32_t> l3(static_cast<size_t>(frames + 1)), r3(static_cast<size_t>(frames + 1));
        EXPECT_FALSE(kelp_audio::DecodeFlacBlock(bytes.data(), bytes.size(), frames + 1, l3.data(), r3.data()))
            << "a different length is refused";
        EXPECT_FALSE(kelp_audio::DecodeFlacBlock(bytes.data(), bytes.size() / 2, frames, l2.data(), r2.data()))
            << "a cut stream is refused";
    }
}

TEST(HistoryStoreTest, EverySpanReadsAsThe24BitConversionOfWhatWasRecorded) {
    // 50 s recorded into a history of 40 s whose newest 6 s the ring holds: blocks at the start
    // have fallen out, the history ends in floats.
    Recording rec(6.0, 40.0, 50.0, 11);
    const int64_t head = rec.ring.totalFrames;
    const int64_t history = CaptureRing::Capacity(kRate, 40.0);
    ASSERT_GT(rec.store.BlockCount(), 20u);
    // Blocks that fall out of the history go when the next one comes in.
    EXPECT_LT(rec.store.Blocks(0, head).front()->first, head - history + kBlock) << "the history's start is held";
    EXPECT_GE(rec.store.Blocks(0, head).front()->first + 2 * kBlock, head - history) << "old blocks let go";

    std::mt19937 random(3);
    struct Span {
        int64_t from, to;
    };
    std::vector<Span> spans = {
        {head - history, head},                      // the whole history
        {head - 1000, head},                         // ending at the newest frame, in floats
        {rec.store.StoredEnd() - 5000, rec.store.StoredEnd() + 5000},  // across the stored end
        {head - 6 * kRate - 100, head - 6 * kRate + 100},              // across the ring's oldest
    };
    for (int i = 0; i < 40; ++i) {
        const int64_t a = head - history + static_cast<int64_t>(random() % static_cast<uint32_t>(history));
        const int64_t n = 1 + static_cast<int64_t>(random() % (3 * kBlock));
        spans.push_back({a, std::min(head, a + n)});
    }
    for (const int64_t edge : {10 * kBlock, 17 * kBlock}) spans.push_back({edge - 1, edge + 1});  // block edges
    for (const Span& span : spans) {
        SCOPED_TRACE(testing::Message() << span.from << " .. " << span.to);
        const std::shared_ptr<HistorySnapshot> snap = HistorySnapshot::Take(rec.ring, rec.store, span.from, span.to);
        const int64_t n = span.to - span.from;
        std::vector<int32_t> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        snap->ReadPcm24(span.from, n, l.data(), r.data());
        const int64_t valid = std::max(span.from, head - history);
        ASSERT_EQ(std::vector<int32_t>(l.begin() + (valid - span.from), l.end()), Expected24(rec.written, valid, span.to - valid, 0));
        ASSERT_EQ(std::vector<int32_t>(r.begin() + (valid - span.from), r.end()), Expected24(rec.written, valid, span.to - valid, 1));
        // The peak normalising scales by: the largest magnitude among exactly these values, and
        // among those of a stretch inside them (cut off summaries at both ends).
        auto peakOf = [&](int64_t a, int64_t b) {
            int32_t p = 0;
            for (int64_t f = a; f < b; ++f)
                p = std::max({p, std::abs(l[static_cast<size_t>(f - span.from)]), std::abs(r[static_cast<size_t>(f - span.from)])});
            return p;
        };
        EXPECT_EQ(snap->Peak24(span.from, span.to), peakOf(span.from, span.to));
        EXPECT_EQ(snap->Peak24(span.from + n / 3 + 7, span.to - n / 3), peakOf(span.from + n / 3 + 7, span.to - n / 3));
    }

    size_t bytes = 0;
    for (const auto& block : rec.store.Blocks(std::numeric_limits<int64_t>::min() / 2, head)) bytes += block->Bytes();
    EXPECT_EQ(rec.store.BytesHeld(), bytes) << "the accounting is the blocks' bytes";
}

// A paused view, an export or a grab keeps reading what it took, while recording goes on and
// the ring and the store move past it.
TEST(HistoryStoreTest, ASnapshotStaysWholeWhileRecordingGoesOn) {
    Recording rec(6.0, 30.0, 20.0, 5);
    const int64_t head = rec.ring.totalFrames;
    const std::shared_ptr<HistorySnapshot> snap = HistorySnapshot::Take(rec.ring, rec.store, head - 19 * kRate, head);
    std::vector<float> more = Content(40 * kRate, 9);
    for (int64_t at = 0; at < 40 * kRate; at += 4000) {
        rec.ring.Write(more.data() + 2 * at, 4000);
        rec.store.TakeFinished();
    }
    std::vector<int32_t> l(19 * kRate), r(19 * kRate);
    snap->ReadPcm24(head - 19 * kRate, 19 * kRate, l.data(), r.data());
    EXPECT_EQ(l, Expected24(rec.written, head - 19 * kRate, 19 * kRate, 0));
    EXPECT_EQ(r, Expected24(rec.written, head - 19 * kRate, 19 * kRate, 1));
}

// The waveform's columns from the summaries and the floats: the same as a scan of the floats,
// exactly where the ring holds them, within a summary's rounding over stored blocks.
TEST(HistoryStoreTest, StatisticsMatchAScanOfTheRecordedFloats) {
    Recording rec(6.0, 60.0, 45.0, 21);
    const int64_t head = rec.ring.totalFrames;
    LiveHistory live(rec.ring, rec.store);
    const std::shared_ptr<HistorySnapshot> snap = HistorySnapshot::Take(rec.ring, rec.store, 0, head);
    auto scan = [&](int64_t a, int64_t b, int c) {
        std::vector<float> plain;
        for (int64_t i = a; i < b; ++i) plain.push_back(rec.written[2 * static_cast<size_t>(i) + static_cast<size_t>(c)]);
        return ScanColumn(plain.data(), b - a);
    };
    enum class Path { Floats, Summaries, Decoded };
    struct Case {
        int64_t a, b;
        Path path;
    };
    const Case cases[] = {
        {head - 4000, head - 1000, Path::Floats},      // the ring's floats: exactly the scan
        {kBlock, 3 * kBlock, Path::Summaries},         // whole stored blocks
        {1024, 1024 + 10 * 256, Path::Summaries},      // whole summaries inside a block
        {5000, 5100, Path::Decoded},                   // short: the stored values, scanned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " .. " << c.b);
        for (HistorySource* source : {static_cast<HistorySource*>(&live), static_cast<HistorySource*>(snap.get())}) {
            ColumnStats got[2];
            source->Stats(c.a, c.b, got);
            for (int lane = 0; lane < 2; ++lane) {
                const ColumnStats want = scan(c.a, c.b, lane);
                switch (c.path) {
                case Path::Floats:
                    EXPECT_EQ(got[lane].vmin, want.vmin);
                    EXPECT_EQ(got[lane].vmax, want.vmax);
                    EXPECT_EQ(got[lane].rms, want.rms);
                    break;
                case Path::Summaries:  // made from the floats as they were recorded
                    EXPECT_EQ(got[lane].vmin, want.vmin);
                    EXPECT_EQ(got[lane].vmax, want.vmax);
                    // Each summary's RMS counts its own finite samples only; taken together they
                    // weigh by length: near, where NaN and infinities are among them.
                    EXPECT_NEAR(got[lane].rms, want.rms, 0.05 * std::max(1.0f, want.rms));
                    break;
                case Path::Decoded:  // the 24-bit values, clamped to full scale
                    EXPECT_NEAR(got[lane].vmin, std::max(want.vmin, -1.0f), 2e-7f);
                    EXPECT_NEAR(got[lane].vmax, std::min(want.vmax, 1.0f), 2e-7f);
                    break;
                }
            }
        }
    }
}

// Digital silence keeps nothing but the fact; another rate forgets the history; a history the
// ring holds whole needs no blocks.
TEST(HistoryStoreTest, SilenceIsAlmostFreeAndTheStoreFollowsItsConfiguration) {
    CaptureRing ring;
    HistoryStore store;
    ring.Configure(kRate, 6.0);
    store.Configure(ring, kRate, 60 * kRate);
    store.Stop();
    std::vector<float> silence(2 * 4800, 0.0f);
    for (int i = 0; i < 600; ++i) {
        ring.Write(silence.data(), 4800);
        store.TakeFinished();
    }
    const size_t blocks = store.BlockCount();
    EXPECT_GE(blocks, 40u);
    EXPECT_LT(store.BytesHeld(), 100u * blocks) << "silent blocks hold no audio";

    store.Configure(ring, kRate, 30 * kRate);
    EXPECT_LT(store.BlockCount(), blocks) << "a shorter history lets the oldest go";
    EXPECT_GT(store.BlockCount(), 0u);
    store.Stop();
    store.Configure(ring, 44100, 30 * 44100);
    EXPECT_EQ(store.BlockCount(), 0u) << "another rate starts anew";
    EXPECT_EQ(store.BytesHeld(), 0u);
    store.Stop();
    // The ring still records at the old rate: its blocks are not this history's, and taking
    // them ends (it once took the same block again and again).
    store.TakeFinished();
    EXPECT_EQ(store.BlockCount(), 0u);
    store.Configure(ring, kRate, 3 * kRate);
    EXPECT_EQ(store.BlockCount(), 0u);
}

// The worker on its own thread, beside a writer on another (the audio thread's place): the blocks
// arrive, and what they hold is exact. (The ring outlasts the writing, so no pace is needed.)
TEST(HistoryStoreTest, TheWorkerCompressesBesideTheWriter) {
    CaptureRing ring;
    HistoryStore store;
    ring.Configure(kRate, 20.0);
    store.Configure(ring, kRate, 30 * kRate);
    const std::vector<float> written = Content(12 * kRate, 17);
    std::thread writer([&] {
        for (int64_t at = 0; at < 12 * kRate; at += 2400) {
            ring.Write(written.data() + 2 * at, 2400);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    writer.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store.StoredEnd() < 8 * kBlock && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(store.StoredEnd(), 8 * kBlock) << "the worker took the finished blocks";
    const std::shared_ptr<HistorySnapshot> snap = HistorySnapshot::Take(ring, store, 0, 12 * kRate);
    std::vector<int32_t> l(12 * kRate), r(12 * kRate);
    snap->ReadPcm24(0, 12 * kRate, l.data(), r.data());
    EXPECT_EQ(l, Expected24(written, 0, 12 * kRate, 0));
    EXPECT_EQ(r, Expected24(written, 0, 12 * kRate, 1));
    store.Stop();
}

}  // namespace
