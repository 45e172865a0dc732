// The control socket of the one running instance, headless: the request words, the claim (a live
// instance is never taken over, a dead one's socket is replaced, one without a socket still keeps
// a second out), answers to grabs and raises, clients that send garbage, too much, nothing or come
// from another user, none of which holds up the loop that serves them, and a command's patience
// with an instance that does not answer or is busy.
#include "platform/linux/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform_linux::ControlAnswer;
using platform_linux::InstanceClaim;

TEST(ControlProtocol, ReadsRequestsWordByWord) {
    struct Case {
        const char* line;
        bool ok;
        control::Request::Kind kind;
        std::optional<double> seconds;
        const char* error;
    };
    using K = control::Request::Kind;
    const Case cases[] = {
        {"wavepluck/1 raise", true, K::Raise, std::nullopt, ""},
        {"wavepluck/1 grab", true, K::Grab, std::nullopt, ""},
        {"wavepluck/1 grab 2", true, K::Grab, 2.0, ""},
        {"wavepluck/1 grab 0.25", true, K::Grab, 0.25, ""},
        // Longer than any history, shorter than a frame: read into the bounds, so that they are
        // written back no longer than they came (1e32 would take 33 digits, this one a leading 0).
        {"wavepluck/1 grab 99999999999999999999999999999999", true, K::Grab, control::kMostSeconds, ""},
        {"wavepluck/1 grab .0000000000000000071954457195445", true, K::Grab, control::kLeastSeconds, ""},
        {"wavepluck/1 grab 0", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 grab -1", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 grab inf", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 grab nan", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 grab 1e3", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 grab 2 3", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 grab ", false, K::Grab, std::nullopt, "bad number of seconds"},
        {"wavepluck/1 raise now", false, K::Raise, std::nullopt, "unknown request"},
        {"wavepluck/1 quit", false, K::Raise, std::nullopt, "unknown request"},
        {"wavepluck/1", false, K::Raise, std::nullopt, "unknown request"},
        {"wavepluck/2 grab", false, K::Raise, std::nullopt, "unsupported request version (this instance speaks wavepluck/1)"},
        {"GET / HTTP/1.0", false, K::Raise, std::nullopt, "not a request"},
        {"", false, K::Raise, std::nullopt, "not a request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        const std::optional<control::Request> r = control::ParseRequest(c.line, error);
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r->kind, c.kind);
            EXPECT_EQ(r->seconds, c.seconds);
            // What a command sends is read back the same.
            std::string line = control::FormatRequest(*r);
            ASSERT_EQ(line.back(), '\n');
            line.pop_back();
            std::string again;
            const std::optional<control::Request> back = control::ParseRequest(line, again);
            ASSERT_TRUE(back) << line;
            EXPECT_EQ(back->seconds, c.seconds);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(ControlProtocol, RepliesRunToTheEndOfTheConnection) {
    const std::optional<control::Reply> path = control::ParseReply(control::OkReply("/m/a\nb.wav"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ok);
    EXPECT_EQ(path->detail, "/m/a\nb.wav");
    const std::optional<control::Reply> error = control::ParseReply(control::ErrorReply("Cannot write /x"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->ok);
    EXPECT_EQ(error->detail, "Cannot write /x");
    EXPECT_FALSE(control::ParseReply("okay\n"));
    EXPECT_FALSE(control::ParseReply(""));

    // A grab that is not what was asked says so on a line of its own, ahead of the path.
    const std::optional<control::Reply> noted =
        control::ParseReply(control::OkReply("/m/a\nb.wav", "6.00 s of 99 asked,\nending 12 s ago"));
    ASSERT_TRUE(noted);
    EXPECT_TRUE(noted->ok);
    EXPECT_EQ(noted->detail, "/m/a\nb.wav");
    EXPECT_EQ(noted->note, "6.00 s of 99 asked, ending 12 s ago");
    EXPECT_EQ(control::ParseReply(control::OkReply("/m/a.wav"))->note, "");
    EXPECT_FALSE(control::ParseReply("note only\n")) << "a note goes with a file";
    EXPECT_FALSE(control::ParseReply("note x\nerror Cannot write /x\n"));
}

TEST(ControlProtocol, SignsOfLifeBeforeTheReplyArePassedOver) {
    const std::string writing = control::kStillWritingLine;
    const std::optional<control::Reply> ok = control::ParseReply(writing + writing + control::OkReply("/m/a.wav", "n"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->detail, "/m/a.wav");
    EXPECT_EQ(ok->note, "n");
    const std::optional<control::Reply> error = control::ParseReply(writing + control::ErrorReply("stopped"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->detail, "stopped");
    EXPECT_FALSE(control::ParseReply(writing + writing)) << "signs of life are no answer";
}

// A raw client: connects to the socket and sends `bytes` (maybe nothing, maybe no line break).
int Connect(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whatever the server says to a raw client until it closes (or 10 s pass).
std::string ReadToEnd(int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

class ControlSocket : public ::testing::Test {
protected:
    ControlSocket() : runtime_("XDG_RUNTIME_DIR", dir.path().string()), home_(dir / "home") {}
    ~ControlSocket() override {
        platform_linux::ShutdownControl();
        platform::SetGrabHandler(nullptr);
    }

    std::filesystem::path Socket() const { return dir / "wavepluck.sock"; }

    // Serves from this thread (as the frame loop does) until `work` on another thread is done;
    // notes the longest single turn.
    template <typename T>
    T ServeWhile(std::future<T> work) {
        while (work.wait_for(1ms) != std::future_status::ready) {
            const auto t0 = Clock::now();
            platform_linux::PumpControl([this] { ++raises; });
            longestTurn = std::max(longestTurn, Clock::now() - t0);
        }
        return work.get();
    }

    TempDir dir;
    ScopedEnv runtime_;
    ScopedHome home_;
    int raises = 0;
    Clock::duration longestTurn{};
    Clock::time_point asked{};
};

TEST_F(ControlSocket, AnswersGrabsAndRaisesFromTheLoop) {
    std::string detail;
    ASSERT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::Serving) << detail;
    struct stat st {};
    ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<std::optional<double>> asked;
    platform::SetGrabHandler([&](std::optional<double> seconds) {
        asked.push_back(seconds);
        platform::GrabOutcome o;
        o.ok = seconds.value_or(5.0) < 100.0;
        if (o.ok)
            o.file = "/music/Wavepluck 2026-12-17 10-00-00.wav";
        else
            o.message = "Cannot write /music/x.wav";
        return o;
    });
    const auto ask = [](control::Request r) {
        return std::async(std::launch::async, [r] { return platform_linux::AskInstance(r, 10s); });
    };
    using K = control::Request::Kind;

    ControlAnswer a = ServeWhile(ask({K::Grab, 2.5}));
    ASSERT_EQ(a.result, ControlAnswer::Result::Answered) << a.text;
    EXPECT_EQ(a.text, "ok /music/Wavepluck 2026-12-17 10-00-00.wav\n");
    a = ServeWhile(ask({K::Grab, std::nullopt}));
    EXPECT_EQ(a.text, "ok /music/Wavepluck 2026-12-17 10-00-00.wav\n");
    a = ServeWhile(ask({K::Grab, 500.0}));
    EXPECT_EQ(a.text, "error Cannot write /music/x.wav\n");
    EXPECT_EQ(asked, (std::vector<std::optional<double>>{2.5, std::nullopt, 500.0}));

    a = ServeWhile(ask({K::Raise, std::nullopt}));
    EXPECT_EQ(a.text, "ok\n");
    EXPECT_EQ(raises, 1);

    platform::SetGrabHandler(nullptr);
    a = ServeWhile(ask({K::Grab, 1.0}));
    EXPECT_EQ(a.text, "error not ready yet\n");
}

// A grab whose file takes a while is answered later: its asker is told every second that the
// instance is still writing and waits as long as it hears so, whatever its patience; one that
// hangs up meanwhile is let go, an instance that quits first says so, and the shortcut's grab
// (nobody waits for it) gets an answer that goes nowhere. The loop is never held up meanwhile.
TEST_F(ControlSocket, AGrabAnsweredLaterKeepsItsAskerWaitingUntilTheAnswer) {
    std::string detail;
    ASSERT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::Serving) << detail;
    std::vector<platform::GrabAnswer> later;
    platform::SetGrabHandler([&](std::optional<double>) {
        later.push_back(platform::AnswerGrabLater());
        return platform::GrabOutcome{true, "/music/not sent.wav", "", ""};
    });
    const auto answerAfter = [&](Clock::duration wait, platform::GrabOutcome outcome) {
        return [&, wait, outcome] {
            platform_linux::PumpControl([] {});
            if (!later.empty() && Clock::now() - asked >= wait) {
                later.back()(outcome);
                later.back()(outcome);  // a second call finds nobody
                later.clear();
            }
        };
    };

    // Patience of two seconds (the signs come every second), answered after four.
    asked = Clock::now();
    auto ask = std::async(std::launch::async,
                          [] { return platform_linux::AskInstance({control::Request::Kind::Grab, 3600.0}, 2s); });
    const auto serve = answerAfter(4s, {true, "/music/long take.wav", "", "3000.00 s of 3600 asked"});
    while (ask.wait_for(1ms) != std::future_status::ready) serve();
    const ControlAnswer a = ask.get();
    ASSERT_EQ(a.result, ControlAnswer::Result::Answered) << a.text;
    EXPECT_EQ(a.text, "note 3000.00 s of 3600 asked\nok /music/long take.wav\n");
    EXPECT_GE(Clock::now() - asked, 4s);

    // What a raw client reads: the signs of life, then the reply.
    const int raw = Connect(Socket());
    ASSERT_GE(raw, 0);
    ASSERT_GT(::send(raw, "wavepluck/1 grab\n", 17, MSG_NOSIGNAL), 0);
    asked = Clock::now();
    auto read = std::async(std::launch::async, [raw] { return ReadToEnd(raw); });
    const auto failing = answerAfter(2500ms, {false, "", "Cannot write /music/x.wav", ""});
    while (read.wait_for(1ms) != std::future_status::ready) failing();
    const std::string text = read.get();
    ::close(raw);
    const std::string last = "error Cannot write /music/x.wav\n";
    ASSERT_TRUE(text.ends_with(last)) << text;
    const std::string signs = text.substr(0, text.size() - last.size());
    EXPECT_GE(signs.size(), 2 * std::strlen(control::kStillWritingLine)) << "told at once and every second";
    std::string expected;
    while (expected.size() < signs.size()) expected += control::kStillWritingLine;
    EXPECT_EQ(signs, expected);

    // A client that hangs up is let go; the answer then finds nobody.
    const int gone = Connect(Socket());
    ASSERT_GE(gone, 0);
    ASSERT_GT(::send(gone, "wavepluck/1 grab\n", 17, MSG_NOSIGNAL), 0);
    for (int i = 0; i < 20 && later.empty(); ++i) {
        platform_linux::PumpControl([] {});
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(later.size(), 1u);
    ::close(gone);
    const auto until = Clock::now() + 2500ms;
    while (Clock::now() < until) {
        const auto t0 = Clock::now();
        platform_linux::PumpControl([] {});
        longestTurn = std::max(longestTurn, Clock::now() - t0);
        std::this_thread::sleep_for(5ms);
    }
    later.back()({true, "/music/a.wav", "", ""});
    later.clear();
    EXPECT_LT(longestTurn, 500ms);

    // Quitting first: the asker is told so.
    auto quit = std::async(std::launch::async,
                           [] { return platform_linux::AskInstance({control::Request::Kind::Grab, 100.0}, 10s); });
    while (later.empty()) {
        platform_linux::PumpControl([] {});
        std::this_thread::sleep_for(1ms);
    }
    platform_linux::ShutdownControl();
    EXPECT_EQ(quit.get().text, "error Wavepluck quit before the file was written\n");

    // The shortcut's grab: nobody waits, and answering it is harmless.
    later.clear();
    platform_linux::AskForGrab();
    ASSERT_EQ(later.size(), 1u);
    later[0]({true, "/music/b.wav", "", ""});
}

TEST_F(ControlSocket, NothingListeningIsNotRunning) {
    const ControlAnswer a = platform_linux::AskInstance({control::Request::Kind::Grab, 1.0}, 2s);
    EXPECT_EQ(a.result, ControlAnswer::Result::NotRunning) << a.text;
}

// Garbage, a line that never ends and a client that says nothing each get their error, while a
// grab asked for meanwhile is answered and no turn of the loop waits on any of them.
TEST_F(ControlSocket, BadClientsGetAnErrorAndNeverHoldUpTheLoop) {
    std::string detail;
    ASSERT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::Serving) << detail;
    platform::SetGrabHandler([](std::optional<double>) {
        platform::GrabOutcome o;
        o.ok = true;
        o.file = "/music/a.wav";
        return o;
    });

    const int garbage = Connect(Socket());
    const int endless = Connect(Socket());
    const int silent = Connect(Socket());
    ASSERT_GE(garbage, 0);
    ASSERT_GE(endless, 0);
    ASSERT_GE(silent, 0);
    ASSERT_GT(::send(garbage, "\x01\xff hello\n", 9, MSG_NOSIGNAL), 0);
    const std::string flood(100000, 'x');
    ::send(endless, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);

    auto replies = std::async(std::launch::async, [&] {
        std::string all = ReadToEnd(garbage) + "|" + ReadToEnd(endless) + "|";
        const ControlAnswer grab = platform_linux::AskInstance({control::Request::Kind::Grab, 1.0}, 10s);
        return all + grab.text + "|" + ReadToEnd(silent);
    });
    EXPECT_EQ(ServeWhile(std::move(replies)),
              "error not a request\n|error request too long\n|ok /music/a.wav\n|error no request received\n");
    // A hang guard: a turn that waited on a client would take the whole 2 s of patience or more.
    EXPECT_LT(longestTurn, 500ms);
    for (int fd : {garbage, endless, silent}) ::close(fd);
}

// A socket left by an instance that was killed is replaced; a live instance's is never taken:
// the second claim says another runs and the first keeps answering.
TEST_F(ControlSocket, StaleSocketIsReplacedAndALiveOneIsNeverTaken) {
    {
        const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, Socket().c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::close(dead);  // the file stays, nothing listens: what a killed instance leaves
    }
    EXPECT_EQ(platform_linux::AskInstance({control::Request::Kind::Raise, std::nullopt}, 1s).result,
              ControlAnswer::Result::NotRunning);

    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first instance: claims, says so, serves until told to stop.
        std::string detail;
        const bool serving = platform_linux::ClaimInstance(detail) == InstanceClaim::Serving;
        char c = serving ? 's' : 'f';
        (void)!::write(fromChild[1], &c, 1);
        ::fcntl(toChild[0], F_SETFL, O_NONBLOCK);
        while (::read(toChild[0], &c, 1) != 1) {
            platform_linux::PumpControl([] {});
            ::usleep(1000);
        }
        platform_linux::ShutdownControl();
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(fromChild[0], &said, 1), 1);
    ASSERT_EQ(said, 's') << "the stale socket was not replaced";

    std::string detail;
    EXPECT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::AnotherRuns);
    const ControlAnswer a = platform_linux::AskInstance({control::Request::Kind::Raise, std::nullopt}, 10s);
    EXPECT_EQ(a.result, ControlAnswer::Result::Answered) << a.text;
    EXPECT_EQ(a.text, "ok\n") << "the live instance's socket was taken";

    (void)!::write(toChild[1], "q", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::Serving) << "the claim outlived its instance";
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

// A stopped instance: once its listener's backlog is full it takes no connection at all, and one
// it took is never answered. Either way the command has its answer when its patience is over.
TEST_F(ControlSocket, AStoppedInstanceIsNotAnsweringOnceThePatienceIsOver) {
    for (const bool backlogFull : {true, false}) {
        SCOPED_TRACE(backlogFull ? "backlog full" : "connected, never answered");
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, Socket().c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        std::vector<int> queued;
        while (backlogFull) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ASSERT_EQ(errno, EAGAIN);
                ::close(fd);
                break;
            }
            queued.push_back(fd);
        }

        auto ask = std::async(std::launch::async, [] {
            const auto t0 = Clock::now();
            const ControlAnswer answer = platform_linux::AskInstance({control::Request::Kind::Grab, 1.0}, 1s);
            return std::make_pair(answer, Clock::now() - t0);
        });
        const bool ended = ask.wait_for(6s) == std::future_status::ready;
        // Gone, the listener wakes a connection still waiting for it, so a failure ends here too.
        ::close(listener);
        for (const int fd : queued) ::close(fd);
        ::unlink(Socket().c_str());
        EXPECT_TRUE(ended) << "the command waits past its patience";
        const auto [answer, took] = ask.get();
        EXPECT_EQ(answer.result, ControlAnswer::Result::NotAnswering) << answer.text;
        EXPECT_LT(took, 2s);
    }
}

// Every client slot is held by one that says nothing, and the next one's request is already
// waiting when the instance looks: it is told the instance is busy without its request being read,
// and that answer reaches it although the connection then ends with a reset.
TEST_F(ControlSocket, BusyAnswerReachesTheClientWhenEverySlotIsHeld) {
    std::string detail;
    ASSERT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::Serving) << detail;
    int grabs = 0;
    platform::SetGrabHandler([&](std::optional<double>) {
        ++grabs;
        return platform::GrabOutcome{true, "/music/a.wav", "", ""};
    });
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(Connect(Socket()));
        ASSERT_GE(idle.back(), 0);
        platform_linux::PumpControl([] {});
    }
    for (int i = 0; i < 8; ++i) platform_linux::PumpControl([] {});

    auto ask = std::async(std::launch::async,
                          [] { return platform_linux::AskInstance({control::Request::Kind::Grab, 1.0}, 10s); });
    std::this_thread::sleep_for(300ms);
    const ControlAnswer a = ServeWhile(std::move(ask));
    EXPECT_EQ(a.result, ControlAnswer::Result::Answered) << a.text;
    EXPECT_EQ(a.text, "error busy, try again\n");
    EXPECT_EQ(grabs, 0);
    for (const int fd : idle) ::close(fd);
}

// ClaimInstance in a fresh process, as a second start makes it. The child first lets go of the
// claim it inherited (closing its copy of the lock keeps this process's lock held).
InstanceClaim ClaimInChild() {
    const pid_t child = ::fork();
    if (child == 0) {
        platform_linux::ShutdownControl();
        std::string detail;
        ::_exit(static_cast<int>(platform_linux::ClaimInstance(detail)));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<InstanceClaim>(WEXITSTATUS(status));
}

// Where no socket can be made (without a runtime folder, another user made the temporary folder's
// place first, as a folder, a link or a file; or the runtime folder's path is too long for a
// socket) what is there is left alone and unused, the reason is told to the app and to a command,
// and the claim is still taken elsewhere: a second instance is told one runs, until it ends.
TEST_F(ControlSocket, UnusableSocketPlaceIsToldAndStillKeepsASecondInstanceOut) {
    const std::filesystem::path tmp = dir / "tmp";
    const std::filesystem::path planted = tmp / ("wavepluck-" + std::to_string(::geteuid()));
    const std::filesystem::path longRuntime = dir / std::string(110, 'r');
    const std::filesystem::path ours = dir / "ours";
    std::filesystem::create_directories(ours);
    std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
    enum class Plant { Folder, Link, File, LongPath };
    struct Case {
        const char* name;
        Plant plant;
        std::string problem;
    };
    const std::string notPrivate = planted.string() + " is not a private folder of this user";
    const Case cases[] = {
        {"folder", Plant::Folder, notPrivate},
        {"link to a private folder of ours", Plant::Link, notPrivate},
        {"file", Plant::File, notPrivate},
        {"path too long", Plant::LongPath, (longRuntime / "wavepluck.sock").string() + ": path too long for a socket"},
    };
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        std::optional<ScopedEnv> runtime;
        switch (c.plant) {
        case Plant::Folder:
            std::filesystem::create_directories(planted);
            std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
            // Another user's folder; without root to hand it over, one of ours open to others.
            if (::geteuid() != 0 || ::chown(planted.c_str(), 65534, 65534) != 0)
                std::filesystem::permissions(planted, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
            runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
            break;
        case Plant::Link:
            std::filesystem::create_directory_symlink(ours, planted);
            runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
            break;
        case Plant::File:
            WriteFile(planted, "planted");
            runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
            break;
        case Plant::LongPath:
            std::filesystem::create_directories(longRuntime);
            std::filesystem::permissions(longRuntime, std::filesystem::perms::owner_all);
            runtime.emplace("XDG_RUNTIME_DIR", longRuntime.string());
            break;
        }

        std::string detail;
        EXPECT_EQ(platform_linux::ClaimInstance(detail), InstanceClaim::Unavailable);
        EXPECT_EQ(detail, c.problem);
        EXPECT_EQ(platform::GrabCommandProblem(), c.problem);
        const ControlAnswer a = platform_linux::AskInstance({control::Request::Kind::Grab, 1.0}, 2s);
        EXPECT_EQ(a.result, ControlAnswer::Result::Unreachable);
        EXPECT_EQ(a.text, c.problem);
        EXPECT_EQ(ClaimInChild(), InstanceClaim::AnotherRuns) << "a second instance would record beside the first";

        platform_linux::ShutdownControl();
        EXPECT_EQ(platform::GrabCommandProblem(), "");
        EXPECT_EQ(ClaimInChild(), InstanceClaim::Unavailable) << "the claim outlived its instance";
        switch (c.plant) {
        case Plant::Folder:
            EXPECT_TRUE(std::filesystem::is_directory(planted));
            EXPECT_TRUE(FilesIn(planted).empty()) << "something was put in another user's folder";
            break;
        case Plant::Link:
            EXPECT_TRUE(std::filesystem::is_symlink(planted));
            EXPECT_TRUE(FilesIn(ours).empty()) << "the link was followed";
            break;
        case Plant::File:
            EXPECT_EQ(ReadFile(planted), "planted");
            break;
        case Plant::LongPath:
            break;
        }
    }
}

// The socket's mode keeps other users out, but root passes any mode: the peer's credentials are
// checked too. Here the instance runs as nobody and root knocks.
TEST_F(ControlSocket, AnotherUsersConnectionIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run an instance as another user";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    int fromChild[2];
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        std::string detail;
        char c = platform_linux::ClaimInstance(detail) == InstanceClaim::Serving ? 's' : 'f';
        (void)!::write(fromChild[1], &c, 1);
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end) {
            platform_linux::PumpControl([] {});
            ::usleep(1000);
        }
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(fromChild[0], &said, 1), 1);
    ASSERT_EQ(said, 's');
    const int fd = Connect(Socket());
    ASSERT_GE(fd, 0);
    ::send(fd, "wavepluck/1 raise\n", 18, MSG_NOSIGNAL);
    EXPECT_EQ(ReadToEnd(fd), "error refused: not the instance's user\n");
    ::close(fd);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fromChild[0]);
    ::close(fromChild[1]);
}

}  // namespace
