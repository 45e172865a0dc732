// What `wavepluck --grab` and a second start say when the running instance is stopped or busy:
// the lines the user reads, the exit code, and that the wait ends with the patience given.
#include "shell/linux/instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/control_socket.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Said {
    int exitCode = -1;
    std::string err;
    Clock::duration took{};
};

// Runs one command on a thread of its own, with its stderr in a temporary file; `serve` is called
// on this thread meanwhile, as the instance's loop would.
Said RunCommand(const std::function<int(std::FILE*)>& command, const std::function<void()>& serve) {
    std::FILE* err = std::tmpfile();
    auto done = std::async(std::launch::async, [&] {
        const auto t0 = Clock::now();
        const int code = command(err);
        return std::make_pair(code, Clock::now() - t0);
    });
    // The command's request is waiting before the instance first looks.
    std::this_thread::sleep_for(300ms);
    while (done.wait_for(1ms) != std::future_status::ready) serve();
    Said said;
    std::tie(said.exitCode, said.took) = done.get();
    std::rewind(err);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) said.err.append(buffer, n);
    std::fclose(err);
    return said;
}

int Connect(const sockaddr_un& a, int flags = 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Instance : public ::testing::Test {
protected:
    Instance() : runtime_("XDG_RUNTIME_DIR", dir.path().string()), home_(dir / "home") {
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (dir / "wavepluck.sock").c_str(), sizeof address.sun_path - 1);
    }
    ~Instance() override {
        for (const int fd : held) ::close(fd);
        platform_linux::ShutdownControl();
    }

    // The two commands, with a second's patience.
    static int Grab(std::FILE* err) { return shell_linux::RunGrabCommand(1.0, stdout, err, 1s); }
    static int Raise(std::FILE* err) { return shell_linux::RaiseRunningInstance(err, 1s); }

    TempDir dir;
    ScopedEnv runtime_;
    ScopedHome home_;
    sockaddr_un address{};
    std::vector<int> held;
};

// Stopped (SIGSTOP), an instance takes nothing from its backlog, and once that is full it takes no
// connection at all: both commands give up when their patience is over, connection included.
TEST_F(Instance, AStoppedInstanceIsNotAnsweringWhenThePatienceIsOver) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    for (int fd; (fd = Connect(address, SOCK_NONBLOCK)) >= 0;) held.push_back(fd);

    for (const auto& command : {&Grab, &Raise}) {
        auto said = std::async(std::launch::async, [&] { return RunCommand(command, [] {}); });
        // A command still waiting for the connection when this passes is woken by the listener's end.
        const bool ended = said.wait_for(5s) == std::future_status::ready;
        if (!ended) {
            ::close(listener);
            listener = -1;
        }
        const Said s = said.get();
        EXPECT_TRUE(ended) << "the command waits past its patience";
        EXPECT_EQ(s.err, "Wavepluck is not answering\n");
        EXPECT_EQ(s.exitCode, 1);
        EXPECT_LT(s.took, 2s);
    }
    if (listener >= 0) ::close(listener);
}

// Every client slot held by one that says nothing: both commands are told the instance is busy.
TEST_F(Instance, ABusyInstanceSaysTryAgain) {
    std::string detail;
    ASSERT_EQ(platform_linux::ClaimInstance(detail), platform_linux::InstanceClaim::Serving) << detail;
    const auto pump = [] { platform_linux::PumpControl([] {}); };
    for (const auto& command : {&Grab, &Raise}) {
        for (const int fd : held) ::close(fd);
        held.clear();
        for (int i = 0; i < 8; ++i) pump();  // the last round's clients are gone
        for (int i = 0; i < 64; ++i) {
            held.push_back(Connect(address));
            pump();
        }
        for (int i = 0; i < 8; ++i) pump();
        const Said s = RunCommand(command, pump);
        EXPECT_EQ(s.err, "Wavepluck is busy, try again\n");
        EXPECT_EQ(s.exitCode, 1);
    }
}

}  // namespace
