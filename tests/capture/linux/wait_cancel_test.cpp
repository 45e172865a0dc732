// A WaitCancel must end the waits of both backends from another thread: a listing given up at quit
// relies on it, and a backend whose loop the cancel fails to wake would sit out its whole timeout.
// The server is a socket that accepts connections and never answers, as a stopped one does.
#include "capture/linux/wait_cancel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/linux/capture_options.h"
#include "capture/linux/pipewire/pipewire_connection.h"
#include "capture/linux/pipewire/pipewire_nodes.h"
#include "capture/linux/pulse/pulse_connection.h"
#include "capture/linux/pulse/pulse_server_name.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond every bound below: a wait that ends, ends by the cancel.
constexpr auto kTimeout = 30s;

// Listens at `path` and never accepts: connecting works, no answer ever comes.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ok_ = fd_ >= 0 && path.size() < sizeof addr.sun_path;
        if (!ok_) return;
        path.copy(addr.sun_path, path.size());
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

// One wait on the server of each kind the backends make, to the end, on the calling thread: false
// once it has given up.
struct Waiter {
    const char* name;
    bool (*wait)(const LinuxCaptureOptions& options);
};

const Waiter kWaiters[] = {
    {"a libpulse connection",
     [](const LinuxCaptureOptions& options) {
         PulseConnection connection(options);
         std::string error;
         return connection.Open(error);
     }},
    {"the libpulse question for the server's name",
     [](const LinuxCaptureOptions& options) {
         std::string error;
         return PulseServerName(options, error).has_value();
     }},
    {"a PipeWire connection",
     [](const LinuxCaptureOptions& options) {
         PipeWireConnection connection(ConnectionOptions(options));
         std::string error;
         if (!connection.Begin(error)) return false;
         bool ok = false;
         {
             PipeWireLock lock(connection.Loop());
             ok = connection.Connect(error);
         }
         connection.Close();
         return ok;
     }},
};

class WaitCancelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        options_.pulseServer = "unix:" + socket_;
        options_.pipewireRemote = socket_;
        options_.answerTimeout = kTimeout;
    }
    // A fresh cancel for each wait.
    LinuxCaptureOptions Options() {
        LinuxCaptureOptions options = options_;
        options.cancel = std::make_shared<WaitCancel>();
        return options;
    }

    TempDir temp_;
    std::string socket_ = (temp_.path() / "silent").string();
    SilentServer server_{socket_};
    LinuxCaptureOptions options_;
};

// The wait has begun (it still runs a moment later), then the cancel comes from another thread.
TEST_F(WaitCancelTest, EndsAWaitUnderWayOfEitherBackendAtOnce) {
    for (const Waiter& waiter : kWaiters) {
        SCOPED_TRACE(waiter.name);
        const LinuxCaptureOptions options = Options();
        std::atomic<bool> ended{false};
        bool answered = true;
        std::thread waiting([&] {
            answered = waiter.wait(options);
            ended = true;
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(ended) << "the wait did not wait for the silent server";
        const auto t0 = Clock::now();
        options.cancel->Cancel();
        waiting.join();
        EXPECT_LT(Clock::now() - t0, 2s) << "the cancel did not wake the wait";
        EXPECT_FALSE(answered);
    }
}

// A cancel raised before a connection exists ends that connection's waits too.
TEST_F(WaitCancelTest, EndsAWaitThatBeginsAfterIt) {
    for (const Waiter& waiter : kWaiters) {
        SCOPED_TRACE(waiter.name);
        const LinuxCaptureOptions options = Options();
        options.cancel->Cancel();
        const auto t0 = Clock::now();
        EXPECT_FALSE(waiter.wait(options));
        EXPECT_LT(Clock::now() - t0, 2s);
    }
}

}  // namespace
