// One client connection to the PipeWire daemon on a thread loop of its own, shared by the
// application source and its listing: the loop, its lock, the context and the core, waits with a
// deadline that a cancel ends, and the loss of the daemon reported once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <pipewire/pipewire.h>

class WaitCancel;

class PipeWireConnection {
public:
    struct Options {
        std::string remote;  // PIPEWIRE_REMOTE's syntax; empty: PipeWire's own lookup
        std::chrono::milliseconds timeout{2000};
        std::shared_ptr<WaitCancel> cancel;  // its Cancel ends every wait
    };

    explicit PipeWireConnection(Options options);
    ~PipeWireConnection() { Close(); }
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Set before Begin: raised when the daemon goes away after the connection was made.
    std::atomic<bool>* raiseOnLoss = nullptr;

    // Any thread, before everything else: starts the loop thread, nothing more (cheap enough for
    // the UI thread).
    bool Begin(std::string& error);
    // Loop lock held: connects and waits at most the timeout for the daemon's first answer.
    bool Connect(std::string& error);
    // Stops the loop thread after letting go of the core and the context; no callback of this
    // connection runs afterwards. Not with the loop lock held.
    void Close();

    // Loop lock held. Every wait, now and later, fails at once (a start given up).
    void Cancel();
    bool Cancelled() const;

    // Loop lock held. Waits until `done()` holds, the daemon goes away, the timeout passes or the
    // wait is cancelled; `error` says which ("<step> failed (...)") unless cancelled.
    bool WaitFor(const std::function<bool()>& done, const char* step, std::string& error);
    // Loop lock held. A round trip: every event the daemon sent before has arrived.
    bool Sync(const char* step, std::string& error);
    // Loop thread, loop lock held, after Connect; once per connection. Gives the loop thread the
    // lowest real-time priority, through PipeWire's own real-time module (which asks RTKit where
    // the process may not itself), so that it reads the daemon's events ahead of every ordinary
    // task; false, and the thread left as it was, where that is not allowed.
    bool RaiseLoopThread();

    pw_thread_loop* Loop() const { return loop_; }
    pw_core* Core() const { return core_; }
    bool Lost() const { return lost_; }

private:
    static void OnDone(void* data, uint32_t id, int seq);
    static void OnError(void* data, uint32_t id, int seq, int res, const char* message);

    Options options_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    // Under the loop lock.
    bool ready_ = false;  // the daemon answered once
    bool raised_ = false;  // RaiseLoopThread tried
    bool lost_ = false;
    int lastError_ = 0;   // the negative errno of the daemon's last fatal error
    int doneSeq_ = -1;
    bool cancelled_ = false;
};

// A thread loop's lock for one scope.
class PipeWireLock {
public:
    explicit PipeWireLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~PipeWireLock() { pw_thread_loop_unlock(loop_); }
    PipeWireLock(const PipeWireLock&) = delete;
    PipeWireLock& operator=(const PipeWireLock&) = delete;

private:
    pw_thread_loop* loop_;
};
