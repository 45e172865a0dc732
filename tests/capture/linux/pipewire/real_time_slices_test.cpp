// The loop thread's slices keep a busy thread at a real-time priority inside the system's
// real-time time limit, set here as RTKit sets it (200 ms): no SIGXCPU, however long it works.
// The same work without the slices is signalled, so the limit really is in force.
#include "capture/linux/pipewire/real_time_slices.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::atomic<int> gSignals{0};
void OnCpuLimit(int) { ++gSignals; }

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Works `ms` of CPU time on a thread at the lowest real-time priority, looking after each
// millisecond when `slices` is given; false when the thread may not have that priority.
bool WorkAtRealTime(double ms, RealTimeSlices* slices) {
    bool raised = false;
    std::thread worker([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (!raised) return;
        const double start = ThreadCpuMs();
        for (double piece = start; ThreadCpuMs() - start < ms;) {
            if (ThreadCpuMs() - piece < 1.0) continue;
            piece = ThreadCpuMs();
            if (slices) slices->AfterWork();
        }
    });
    worker.join();
    return raised;
}

TEST(RealTimeSlices, KeepABusyRealTimeThreadInsideTheRealTimeLimit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &saved), 0);
    struct sigaction action {}, savedAction{};
    action.sa_handler = &OnCpuLimit;
    ASSERT_EQ(sigaction(SIGXCPU, &action, &savedAction), 0);
    const auto setLimit = [] {
        const rlimit limit{200000, RLIM_INFINITY};  // microseconds
        return setrlimit(RLIMIT_RTTIME, &limit) == 0;
    };
    const auto restore = [&] {
        setrlimit(RLIMIT_RTTIME, &saved);
        sigaction(SIGXCPU, &savedAction, nullptr);
    };
    if (!setLimit()) {
        restore();
        GTEST_SKIP() << "the real-time time limit cannot be set here";
    }

    RealTimeSlices slices;
    gSignals = 0;
    const bool raised = WorkAtRealTime(600.0, &slices);
    const int sliced = gSignals;
    // The kernel raises the soft limit by a second after each signal: set it again.
    setLimit();
    gSignals = 0;
    if (raised) WorkAtRealTime(400.0, nullptr);
    const int unsliced = gSignals;
    restore();
    if (!raised) GTEST_SKIP() << "this process may not run a thread at a real-time priority";
    EXPECT_EQ(sliced, 0) << "600 ms of work in slices";
    EXPECT_GE(unsliced, 1) << "400 ms of work without a sleep must be signalled, or the test proves nothing";
}

}  // namespace
