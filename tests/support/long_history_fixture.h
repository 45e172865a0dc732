// Three minutes recorded into a history of 200 s at a low rate, the blocks compressed as the
// store's worker would: for tests of files long enough to be written by the export's worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "audio/wav_writer.h"
#include "tests/support/draw_fixture.h"

class LongHistoryFixture : public DrawFixture {
protected:
    // A low rate keeps minutes of history cheap to record and compress; the ring's 20 s of
    // floats and the compressed blocks behind them are there all the same.
    static constexpr int kRate = 8000;
    static constexpr double kHistorySeconds = 200.0;
    static constexpr int64_t kRecorded = 180 * kRate;

    void SetUp() override {
        FakeCapture::onCreate = [](FakeCapture& c) { c.rate = kRate; };
        Start();
        app.settings.saveFolder = (tmp / "takes").string();
        app.settings.bufferSeconds = static_cast<int32_t>(kHistorySeconds);
        app.ConfigureHistory(kRate, kHistorySeconds);
        app.history.Stop();  // the test takes the blocks itself, as the worker would
        first = app.ring.totalFrames;
        Record(kRecorded);
        app.exportPieceWritten = [this](int64_t written) {
            if (written < holdAt.load()) return;
            heldAt = written;
            while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    void TearDown() override {
        released = true;
        app.StopLongExport("test over");
    }

    // Content the compression cannot flatten: a tone with noise, stretches of silence, values
    // beyond full scale; the blocks are taken as the store's worker would, well before the ring
    // lets them go.
    void Record(int64_t frames) {
        std::mt19937 random(static_cast<uint32_t>(recorded.size()));
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> block(2 * 4000);
        for (int64_t at = 0; at < frames; at += 4000) {
            for (int64_t i = 0; i < 4000; ++i) {
                const int64_t f = static_cast<int64_t>(recorded.size() / 2) + i;
                const bool quiet = (f / 50000) % 5 == 3;
                const float tone = 0.6f * std::sin(0.031f * static_cast<float>(f % 100000));
                block[2 * i] = quiet ? 0.0f : tone + 0.2f * noise(random);
                block[2 * i + 1] = quiet ? 0.0f : (f % 997 == 0 ? 1.7f : -0.5f * tone + 0.3f * noise(random));
            }
            capture->Deliver(block.data(), 4000);
            recorded.insert(recorded.end(), block.begin(), block.end());
            if ((at / 4000) % 20 == 19) app.history.TakeFinished();
        }
        app.history.TakeFinished();
    }
    // The 24-bit values a WAV of the recorded floats holds, frames [from, to) (absolute), interleaved.
    std::vector<int32_t> Expected(int64_t from, int64_t to) const {
        std::vector<float> lane(static_cast<size_t>(to - from));
        std::vector<int32_t> values[2];
        for (int c = 0; c < 2; ++c) {
            for (int64_t f = from; f < to; ++f)
                lane[static_cast<size_t>(f - from)] = recorded[2 * static_cast<size_t>(f - first) + static_cast<size_t>(c)];
            values[c].resize(lane.size());
            kelp_audio::wav_detail::ToPcm24Run(lane.data(), values[c].data(), to - from);
        }
        std::vector<int32_t> out;
        for (size_t i = 0; i < lane.size(); ++i) out.insert(out.end(), {values[0][i], values[1][i]});
        return out;
    }
    // A frame that has just arrived: a grab asked for now is not old.
    void Arrive() {
        capture->DeliverConstant(0.0f, 0.0f, 1);
        recorded.insert(recorded.end(), {0.0f, 0.0f});
    }
    void SelectAllRecorded() {
        ui.Tap(app, ImGuiKey_A, true);
        app.selStart = app.headFrame - kRecorded;
        app.selEnd = app.headFrame;
    }
    // Frames until the worker is held (or has ended); how many were drawn meanwhile.
    int FramesUntilHeld() {
        int frames = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (heldAt.load() < 0 && app.LongExportRunning() && std::chrono::steady_clock::now() < deadline) {
            ui.Frame(app);
            ++frames;
        }
        return frames;
    }
    // Lets the worker go and draws frames until the file is handed on; false when it never is.
    bool FramesUntilWritten() {
        released = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.LongExportRunning() && std::chrono::steady_clock::now() < deadline) {
            ui.Frame(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui.Frame(app);
        return !app.LongExportRunning();
    }
    int64_t first = 0;                  // the absolute frame of recorded's first
    std::vector<float> recorded;        // interleaved, as delivered
    std::atomic<int64_t> holdAt{std::numeric_limits<int64_t>::max()};
    std::atomic<int64_t> heldAt{-1};
    std::atomic<bool> released{false};
};
