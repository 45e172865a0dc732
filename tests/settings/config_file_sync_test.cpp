// A replaced settings file survives a power cut: its bytes reach the disk before the rename, and
// the rename reaches the disk before the save is reported done. fsync is interposed in this test
// program to see the order (what the disk holds at each sync) and to make a sync fail.
#include "settings/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct SyncCall {
    fs::path path;
    bool folder = false;
    std::string targetText;  // what the file being replaced held at that moment
};

bool g_recording = false;
bool g_failFileSync = false;
fs::path g_target;
std::vector<SyncCall> g_calls;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int fsync(int fd) {
    if (g_recording) {
        SyncCall call;
        char link[PATH_MAX] = {};
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n > 0) call.path = std::string(link, static_cast<size_t>(n));
        struct stat st {};
        call.folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        call.targetText = ReadAll(g_target);
        g_calls.push_back(call);
        if (g_failFileSync && !call.folder) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

class ConfigFileSync : public ::testing::Test {
protected:
    void SetUp() override {
        g_target = dir / "settings.json";
        std::ofstream(g_target) << "old";
        g_calls.clear();
        g_recording = true;
    }
    void TearDown() override {
        g_recording = false;
        g_failFileSync = false;
    }

    size_t FilesInFolder() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    TempDir dir;
};

TEST_F(ConfigFileSync, TextIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    std::string error;
    ASSERT_TRUE(config_file::ReplaceFile(g_target, "new", error)) << error;
    g_recording = false;

    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_FALSE(g_calls[0].folder);
    EXPECT_EQ(g_calls[0].path.parent_path(), fs::canonical(dir.path()));
    EXPECT_NE(g_calls[0].path.filename().string().find("settings.json.tmp-"), std::string::npos)
        << "the temporary file is synced, not the old one: " << g_calls[0].path;
    EXPECT_EQ(g_calls[0].targetText, "old") << "synced after the rename";

    EXPECT_TRUE(g_calls[1].folder);
    EXPECT_EQ(g_calls[1].path, fs::canonical(dir.path()));
    EXPECT_EQ(g_calls[1].targetText, "new") << "the folder was synced before the rename";
    EXPECT_EQ(ReadAll(g_target), "new");
}

// A disk that cannot take the bytes: the save says so, the old file stays and no temporary is left.
TEST_F(ConfigFileSync, FailedSyncKeepsTheOldFileAndReportsIt) {
    g_failFileSync = true;
    std::string error;
    EXPECT_FALSE(config_file::ReplaceFile(g_target, "new", error));
    g_recording = false;
    EXPECT_EQ(error, std::error_code(EIO, std::generic_category()).message());
    EXPECT_EQ(ReadAll(g_target), "old");
    EXPECT_EQ(FilesInFolder(), 1u) << "a temporary file was left behind";
}

}  // namespace
