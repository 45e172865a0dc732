// Small files of the settings folder, read and replaced with POSIX calls (both systems the program
// targets have them): the type of a file is checked on the open descriptor, and temporary files are
// created exclusively, so nothing planted at a name is waited on or written through.
#include "settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <system_error>

namespace config_file {
namespace {

namespace fs = std::filesystem;

// Links followed at most on the way to the real file, as the kernel's own limit does.
constexpr int kMaxLinks = 40;
// A taken temporary name only means another try; this many in a row means something is wrong.
constexpr int kMaxTempAttempts = 100;

std::string Describe(int err) { return std::error_code(err, std::generic_category()).message(); }

// Eight letters or digits nobody can guess in advance. The exclusive create keeps a guessed name
// harmless anyway; unpredictability only keeps another program from blocking every save.
std::string RandomSuffix() {
    thread_local std::mt19937_64 gen = [] {
        uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed ^= static_cast<uint64_t>(getpid()) << 32;
        try {
            std::random_device device;
            seed ^= (static_cast<uint64_t>(device()) << 32) ^ device();
        } catch (...) {
            // No entropy source: the clock and the process id still differ between runs.
        }
        return std::mt19937_64(seed);
    }();
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'a');
    for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
    return s;
}

// The path a write to `file` really lands on: links followed to their final target (which need
// not exist yet). False with the reason when the links go round in circles or cannot be read.
bool FinalTarget(const fs::path& file, fs::path& target, std::string& error) {
    fs::path p = file;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) break;  // a new file, or a dangling link's target to be created
            error = Describe(errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode)) {
                error = p.filename().string() + " is not a regular file";
                return false;
            }
            break;
        }
        if (hops == kMaxLinks) {
            error = Describe(ELOOP);
            return false;
        }
        std::error_code ec;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    target = p;
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Makes a rename inside `folder` survive a power cut. The file is already in place and whole, so
// a folder that cannot be synced (a file system without folder fsync) leaves nothing to report.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

ReadResult ReadRegularFile(const fs::path& file) {
    ReadResult result;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return result;  // Missing
        result.status = ReadStatus::Unreadable;
        result.error = Describe(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = ReadStatus::NotRegular;
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result.status = ReadStatus::Unreadable;
            result.error = Describe(errno);
            result.text.clear();
            ::close(fd);
            return result;
        }
        result.text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    result.status = ReadStatus::Read;
    return result;
}

bool ReplaceFile(const fs::path& file, std::string_view text, std::string& error) {
    fs::path target;
    if (!FinalTarget(file, target, error)) return false;

    // Beside the target, so the rename stays within one file system and is atomic.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kMaxTempAttempts && fd < 0; ++attempt) {
        temp = target;
        temp += ".tmp-" + RandomSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            error = Describe(errno);
            return false;
        }
    }
    if (fd < 0) {
        error = Describe(EEXIST);
        return false;
    }

    // The bytes must be on the disk before the rename is: some file systems commit the rename
    // first, and a power cut in between leaves an empty file where the old one was.
    int failure = WriteAll(fd, text) ? 0 : errno;
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    // Only the close tells whether the last bytes reached the disk on every file system.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        error = Describe(failure);
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = Describe(errno);
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

}  // namespace config_file
