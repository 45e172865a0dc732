// The Linux backend's source switch on the private sound server: a source listing under way when
// the program quits is given up and ended, not left running into the program's exit.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "capture/loopback_capture.h"
#include "tests/capture/linux/pulse/pulse_rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Threads of this process now; a listing adds its own and its connection's loop thread.
int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A server stopped with SIGSTOP keeps a listing waiting for seconds (each step's 2 s timeout).
// Destroying the capture then must end the listing's thread before it returns, and soon.
TEST(SourceSwitch, ListingUnderWayEndsWithTheCaptureAndDoesNotHoldItUp) {
    const std::string missing = pulse_rig::MissingServer();
    ASSERT_TRUE(missing.empty()) << missing;
    ASSERT_TRUE(pulse_rig::ServerControl("freeze"));
    struct Renew {
        // A server stopped for a while comes back with its sinks' timing upset: start a fresh one.
        ~Renew() {
            EXPECT_TRUE(pulse_rig::ServerControl("thaw"));
            EXPECT_TRUE(pulse_rig::ServerControl("stop") && pulse_rig::ServerControl("start"));
        }
    } renew;

    // A first thread of the process may start helpers of its own (ThreadSanitizer's): started
    // and ended before the count is taken, it leaves only the listing's threads to be counted.
    std::thread([] {}).join();
    const int before = Threads();
    std::unique_ptr<LoopbackCapture> capture = CreateLoopbackCapture();
    capture->RequestEndpoints();
    // Into the listing's first wait on the server: its thread and its loop's thread run.
    ASSERT_TRUE(pulse_rig::WaitUntil([&] { return Threads() >= before + 2; }, 10s));
    std::this_thread::sleep_for(50ms);

    const auto t0 = Clock::now();
    capture.reset();
    const auto took = Clock::now() - t0;
    EXPECT_EQ(Threads(), before) << "the listing still runs after its capture is gone";
    // A hang guard: the listing alone waits 2 s per step; a quit must not wait for that.
    EXPECT_LT(took, 1500ms);
}

}  // namespace
