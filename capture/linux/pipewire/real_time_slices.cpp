// The slices: the thread's own resource usage tells both its CPU time and whether it has slept
// since the last look (a voluntary context switch is a sleep: the kernel's real-time count starts
// again when the thread wakes). Only a real sleep does that: yielding keeps the thread runnable and
// counts on.
#include "capture/linux/pipewire/real_time_slices.h"

#include <algorithm>
#include <ctime>
#include <sys/resource.h>

namespace {

// Long enough to be a real sleep, short enough to hold nothing up (the loop lock is held).
constexpr long kPauseNanoseconds = 100'000;

std::int64_t Microseconds(const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; }

}  // namespace

void RealTimeSlices::AfterWork() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return;
    const std::int64_t cpu = Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime);
    if (usage.ru_nvcsw != switches_) {
        // It slept since the last look: a new slice begins, under the limit as it stands now (the
        // real-time module sets it once the connection is made).
        switches_ = usage.ru_nvcsw;
        sliceStart_ = cpu;
        rlimit limit{};
        slice_ = kMaxSliceMicroseconds;
        if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            slice_ = std::min<std::int64_t>(slice_, static_cast<std::int64_t>(limit.rlim_cur) / 4);
        return;
    }
    if (cpu - sliceStart_ < slice_) return;
    timespec pause{0, kPauseNanoseconds};
    nanosleep(&pause, nullptr);
    // The sleep is the next look's switch; the next slice begins there.
}
