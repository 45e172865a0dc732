// Keeps a thread at a real-time priority within the system's real-time time limit
// (RLIMIT_RTTIME: the CPU time such a thread may take without once sleeping; 200 ms under RTKit,
// which PipeWire's real-time module asks for a user). Past it the process gets SIGXCPU, at the hard
// limit SIGKILL. A loop thread that is handed a flood of events (the first listing of a large
// graph, a burst of new streams) never sleeps while events wait, so it cuts its work into slices:
// after each piece of work it looks at its own CPU time, and once it has run a slice without a
// sleep it sleeps a moment, which starts the kernel's count again.
#pragma once

#include <cstdint>

class RealTimeSlices {
public:
    // The longest a slice runs: a quarter of the limit (so even a piece of work that runs long
    // after the look stays inside it), at most 20 ms.
    static constexpr std::int64_t kMaxSliceMicroseconds = 20000;

    // The thread that does the work, after each piece of it: sleeps a moment when the thread has
    // run a slice since it last slept. Cheap (one system call) otherwise.
    void AfterWork();
    // The same thread, once before its first piece (a thread of its own starts again).
    void Reset() { switches_ = -1; }

private:
    long switches_ = -1;           // the thread's voluntary switches (sleeps) at the last look
    std::int64_t sliceStart_ = 0;  // its CPU time, in microseconds, when it last was seen to sleep
    std::int64_t slice_ = kMaxSliceMicroseconds;
};
