// The control socket (see control_socket.h). The claim is an flock on a lock file beside the
// socket, held for the life of the instance: whoever holds it owns the socket name, so a socket
// left by a killed instance is replaced and a live one is never taken. Clients are served from
// the frame loop with non-blocking calls only: a client that sends nothing, too much or garbage
// costs a few system calls per turn until it is answered or timed out, never a wait. A grab the
// app answers later (a long file) keeps its client, which is told every second that the instance
// is still writing. A command never waits past its patience without such a sign of life, not even
// for a connection a stopped instance never takes.
#include "platform/linux/control_socket.h"
#include "platform/linux/wake_set.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform_linux {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSocketName = "wavepluck.sock";
constexpr const char* kLockName = "wavepluck.lock";
// A listener's backlog that is full refuses at once; a command asks again this often.
constexpr auto kConnectRetry = std::chrono::milliseconds(20);
// A client must have sent its request within this time of connecting.
constexpr auto kRequestPatience = std::chrono::seconds(2);
// Clients served at once; more are told the instance is busy.
constexpr std::size_t kMaxClients = 64;
// Work per loop turn, so a stream of clients never holds up a frame for long.
constexpr int kAcceptsPerTurn = 16;
constexpr int kGrabsPerTurn = 4;
// A client whose grab is answered later hears this often that the file is still being written.
constexpr auto kSignOfLife = std::chrono::seconds(1);
constexpr const char* kQuitMessage = "Wavepluck quit before the file was written";

std::string Describe(int err) { return std::error_code(err, std::generic_category()).message(); }

// A folder only this user can enter: a directory (not a link), owned by us, closed to others.
bool IsPrivateFolder(const fs::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Where the socket and its lock go: $XDG_RUNTIME_DIR, or our own private folder in the temporary
// folder when that is unset. Empty, with `problem`, when it is not a private folder of this user
// (another user may have made it first, as a folder, a link or a file): it is never used then.
fs::path RuntimeFolder(std::string& problem) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path folder;
    if (runtime != nullptr && runtime[0] == '/') {
        folder = runtime;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        const fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
        // Made private before anything goes in; one that exists is checked like any other.
        folder = base / ("wavepluck-" + std::to_string(::geteuid()));
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = folder.string() + ": " + Describe(errno);
            return {};
        }
    }
    if (!IsPrivateFolder(folder)) {
        problem = folder.string() + " is not a private folder of this user";
        return {};
    }
    return folder;
}

bool SocketAddress(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The socket's path and address in the runtime folder `folder` (empty: none usable); empty, with
// `problem`, when there is none.
fs::path SocketIn(const fs::path& folder, sockaddr_un& address, std::string& problem) {
    if (folder.empty()) return {};
    const fs::path path = folder / kSocketName;
    if (!SocketAddress(path, address)) {
        problem = path.string() + ": path too long for a socket";
        return {};
    }
    return path;
}

// Where the claim's lock goes when the runtime folder cannot be used: the settings folder, which
// only this user can write to (a place under /tmp could again be taken first by another user, who
// could then hold the lock and keep every start from recording). Named for this machine, as the
// runtime folder is, so a home shared between machines keeps one instance on each.
fs::path FallbackLockPath() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string name = host[0] != '\0' ? host : "localhost";
    return platform::SettingsDirectory() / ("wavepluck-" + name + ".lock");
}

// Opens (or makes) the lock file without following a link, and only when it is a plain file of ours.
int OpenLock(const fs::path& path, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem = path.string() + ": " + Describe(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        problem = path.string() + " is not a lock file of this user";
        return -1;
    }
    return fd;
}

// False when the client is gone (or takes nothing more).
bool SendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A reply is a few hundred bytes into an empty socket buffer: a full one means the client
        // is gone or hostile, and it gets no more.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Client {
    int fd = -1;  // -1 once answered: closed, and removed on the next turn
    Clock::time_point since;
    std::string received;
    uint64_t id = 0;
    bool answeredLater = false;  // its grab is answered through platform::AnswerGrabLater
    Clock::time_point signAt{};  // when it is next told that the file is still being written
};

std::function<platform::GrabOutcome(std::optional<double>)> g_grabHandler;
// The client whose grab the handler is deciding now (0: none, as for the shortcut's grab).
uint64_t g_asking = 0;

std::string GrabReply(const platform::GrabOutcome& outcome) {
    return outcome.ok ? control::OkReply(outcome.file.string(), outcome.note) : control::ErrorReply(outcome.message);
}

class Server {
public:
    InstanceClaim Claim(std::string& detail) {
        if (listenFd_ >= 0) return InstanceClaim::Serving;
        if (lockFd_ >= 0) {
            detail = problem_;
            return InstanceClaim::Unavailable;
        }
        std::string problem;
        const fs::path folder = RuntimeFolder(problem);
        sockaddr_un address;
        const fs::path socketPath = SocketIn(folder, address, problem);
        // Beside the socket whenever its folder is usable (a path only too long still has one).
        const fs::path lockPath = folder.empty() ? FallbackLockPath() : folder / kLockName;

        lockFd_ = OpenLock(lockPath, detail);
        if (lockFd_ < 0) {
            if (!problem.empty()) detail = problem + "; " + detail;
            problem_ = detail;
            return InstanceClaim::Unavailable;
        }
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            Close();
            if (err == EWOULDBLOCK) return InstanceClaim::AnotherRuns;
            detail = lockPath.string() + ": " + Describe(err);
            problem_ = detail;
            return InstanceClaim::Unavailable;
        }
        // From here on the claim is kept whatever fails: this process is the one instance, with or
        // without a socket, and a second start is told so.
        if (socketPath.empty()) {
            detail = problem_ = problem;
            return InstanceClaim::Unavailable;
        }

        // Whatever sits at the socket's name was left by an instance that ended.
        ::unlink(socketPath.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
            detail = problem_ = socketPath.string() + ": " + Describe(errno);
            if (listenFd_ >= 0) ::close(listenFd_);
            listenFd_ = -1;
            ::unlink(socketPath.c_str());
            return InstanceClaim::Unavailable;
        }
        socketPath_ = socketPath;
        return InstanceClaim::Serving;
    }

    // Why no socket serves this instance; empty while one does (or no claim was made).
    const std::string& Problem() const { return problem_; }

    // A client that says nothing is sent away at its patience's end, without traffic to wake for.
    // One waiting for a later answer is not read (its traffic would wake the loop for nothing),
    // only told now and then that the file is still being written.
    void AddWakes(WakeSet& set) const {
        set.Add(listenFd_);
        for (const Client& c : clients_) {
            if (c.fd < 0) continue;
            if (c.answeredLater) {
                set.Before(c.signAt);
                continue;
            }
            set.Add(c.fd);
            set.Before(c.since + kRequestPatience);
        }
    }

    // Client `id`'s grab is answered later: it is told at once, and then every second, that the
    // file is still being written.
    void WaitForAnswer(uint64_t id) {
        for (Client& c : clients_) {
            if (c.id != id) continue;
            c.answeredLater = true;
            c.signAt = Clock::now();
        }
    }

    // The later answer to client `id`'s grab; nothing when it is gone (or the socket shut down).
    void AnswerLater(uint64_t id, const platform::GrabOutcome& outcome) {
        for (Client& c : clients_) {
            if (c.id != id || c.fd < 0 || !c.answeredLater) continue;
            SendAll(c.fd, GrabReply(outcome));
            ::close(c.fd);
            c.fd = -1;
        }
    }

    void Pump(const std::function<void()>& raise, bool insideFrame) {
        if (listenFd_ < 0) return;
        Accept();
        int grabs = 0;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < clients_.size();) {
            const bool done = clients_[i].fd < 0 || Serve(clients_[i], now, raise, insideFrame, grabs);
            if (done) {
                if (clients_[i].fd >= 0) ::close(clients_[i].fd);
                clients_[i] = std::move(clients_.back());
                clients_.pop_back();
            } else {
                ++i;
            }
        }
    }

    void Shutdown() {
        for (Client& c : clients_) {
            if (c.fd < 0) continue;
            if (c.answeredLater) SendAll(c.fd, control::ErrorReply(kQuitMessage));
            ::close(c.fd);
        }
        clients_.clear();
        if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
        socketPath_.clear();
        problem_.clear();
        Close();
    }

private:
    void Close() {
        if (listenFd_ >= 0) ::close(listenFd_);
        if (lockFd_ >= 0) ::close(lockFd_);  // lets go of the flock
        listenFd_ = -1;
        lockFd_ = -1;
    }

    void Accept() {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            // The socket's mode already keeps other users out; the peer's credentials make sure of it
            // (root passes any file mode).
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                SendAll(fd, control::ErrorReply("refused: not the instance's user"));
                ::close(fd);
                continue;
            }
            if (clients_.size() >= kMaxClients) {
                SendAll(fd, control::ErrorReply(control::kBusyMessage));
                ::close(fd);
                continue;
            }
            clients_.push_back(Client{fd, Clock::now(), {}, ++lastId_});
        }
    }

    // One client's turn: true when it has been answered (or given up on) and can be closed.
    bool Serve(Client& c, Clock::time_point now, const std::function<void()>& raise, bool insideFrame, int& grabs) {
        if (c.answeredLater) {
            if (now < c.signAt) return false;
            c.signAt = now + kSignOfLife;
            return !SendAll(c.fd, control::kStillWritingLine);  // a client that left is let go
        }
        const bool ended = ReadSome(c);
        const std::size_t lineEnd = c.received.find('\n');
        if (lineEnd == std::string::npos) {
            if (c.received.size() >= control::kMaxRequestBytes) {
                SendAll(c.fd, control::ErrorReply("request too long"));
                return true;
            }
            if (ended) return true;  // it stopped sending without a request: nobody to answer
            if (now - c.since > kRequestPatience) {
                SendAll(c.fd, control::ErrorReply("no request received"));
                return true;
            }
            return false;
        }

        std::string error;
        const std::optional<control::Request> request =
            control::ParseRequest(std::string_view(c.received).substr(0, lineEnd), error);
        if (!request) {
            SendAll(c.fd, control::ErrorReply(error));
            return true;
        }
        if (request->kind == control::Request::Kind::Raise) {
            if (raise) raise();
            SendAll(c.fd, control::OkReply());
            return true;
        }
        if (insideFrame) {
            SendAll(c.fd, control::ErrorReply(control::kBusyMessage));
            return true;
        }
        if (grabs >= kGrabsPerTurn) return false;  // next turn: the frame comes first
        ++grabs;
        if (!g_grabHandler) {
            SendAll(c.fd, control::ErrorReply("not ready yet"));
            return true;
        }
        g_asking = c.id;
        const platform::GrabOutcome outcome = g_grabHandler(request->seconds);
        g_asking = 0;
        if (c.answeredLater) return c.fd < 0;  // true when answered already, within the handler
        SendAll(c.fd, GrabReply(outcome));
        return true;
    }

    // Takes in what has arrived, up to a line break and never past the request limit. True when
    // the client has ended its side of the connection.
    static bool ReadSome(Client& c) {
        char buffer[control::kMaxRequestBytes];
        while (c.received.size() < control::kMaxRequestBytes && c.received.find('\n') == std::string::npos) {
            const std::size_t room = control::kMaxRequestBytes - c.received.size();
            const ssize_t n = ::recv(c.fd, buffer, room, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return true;
            if (n < 0) break;
            c.received.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

    int lockFd_ = -1;
    int listenFd_ = -1;
    fs::path socketPath_;
    std::string problem_;
    std::vector<Client> clients_;
    uint64_t lastId_ = 0;
};

Server g_server;

// Connects a non-blocking socket before `deadline`: 0, or the error (ETIMEDOUT when the deadline
// passed). A Unix listener whose backlog is full (an instance that is stopped, or flooded) refuses
// at once instead of queueing the connection, so the connection is asked for again until then.
int ConnectBefore(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN) return err;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return ETIMEDOUT;
        std::this_thread::sleep_for(std::min<Clock::duration>(kConnectRetry, left));
    }
}

enum class Received { Whole, TimedOut, Broken };

// Reads the whole reply until the instance closes the connection, or the deadline passes; each
// piece that arrives (a "writing" line while a long grab is written) moves the deadline to
// `patience` from then. An instance that closes with the request unread resets the connection
// instead: everything it sent has arrived by then (a Unix socket hands data straight to the peer),
// so a complete line counts.
Received ReadReply(int fd, Clock::time_point deadline, Clock::duration patience, std::string& reply) {
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Received::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Received::Broken;
        if (ready == 0) return Received::TimedOut;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && errno == ECONNRESET && !reply.empty() && reply.back() == '\n') return Received::Whole;
        if (n < 0) return Received::Broken;
        if (n == 0) return Received::Whole;
        if (reply.size() > 64 * 1024) return Received::Broken;  // no reply of ours is this long
        reply.append(buffer, static_cast<std::size_t>(n));
        deadline = std::max(deadline, Clock::now() + patience);
        // Signs of life say nothing of the outcome: an hour's file must not fill the reply.
        const std::string_view writing = control::kStillWritingLine;
        while (reply.rfind(writing, 0) == 0) reply.erase(0, writing.size());
    }
}

}  // namespace

InstanceClaim ClaimInstance(std::string& detail) { return g_server.Claim(detail); }

void AskForGrab() {
    if (!g_grabHandler) return;
    g_asking = 0;  // nobody waits for the shortcut's answer
    g_grabHandler(std::nullopt);
}

void PumpControl(const std::function<void()>& raise) { g_server.Pump(raise, false); }

void PumpControlInsideFrame(const std::function<void()>& raise) { g_server.Pump(raise, true); }

void AddControlWakes(WakeSet& set) { g_server.AddWakes(set); }

void ShutdownControl() { g_server.Shutdown(); }

ControlAnswer AskInstance(const control::Request& request, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    ControlAnswer answer;
    std::string problem;
    sockaddr_un address;
    const fs::path path = SocketIn(RuntimeFolder(problem), address, problem);
    if (path.empty()) {
        answer.result = ControlAnswer::Result::Unreachable;
        answer.text = problem;
        return answer;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        answer.text = Describe(errno);
        return answer;
    }
    if (const int err = ConnectBefore(fd, address, deadline); err != 0) {
        ::close(fd);
        // Nothing listens: no socket, or one an ended instance left behind.
        const bool absent = err == ENOENT || err == ECONNREFUSED;
        answer.result = err == ETIMEDOUT ? ControlAnswer::Result::NotAnswering
                        : absent         ? ControlAnswer::Result::NotRunning
                                         : ControlAnswer::Result::Failed;
        answer.text = path.string() + ": " + Describe(err);
        return answer;
    }
    SendAll(fd, control::FormatRequest(request));
    std::string reply;
    const Received received = ReadReply(fd, deadline, timeout, reply);
    ::close(fd);
    switch (received) {
    case Received::Whole:
        answer.result = ControlAnswer::Result::Answered;
        answer.text = std::move(reply);
        break;
    case Received::TimedOut:
        answer.result = ControlAnswer::Result::NotAnswering;
        answer.text = "no answer in time";
        break;
    case Received::Broken:
        answer.text = "no answer from the running instance";
        break;
    }
    return answer;
}

}  // namespace platform_linux

namespace platform {

void SetGrabHandler(std::function<GrabOutcome(std::optional<double> seconds)> handler) {
    platform_linux::g_grabHandler = std::move(handler);
}

std::string GrabCommandProblem() { return platform_linux::g_server.Problem(); }

GrabAnswer AnswerGrabLater() {
    const uint64_t id = platform_linux::g_asking;
    if (id == 0) return [](const GrabOutcome&) {};
    platform_linux::g_server.WaitForAnswer(id);
    return [id](const GrabOutcome& outcome) { platform_linux::g_server.AnswerLater(id, outcome); };
}

}  // namespace platform
