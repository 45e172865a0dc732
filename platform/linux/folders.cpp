// The two standard folders on Linux, after the XDG base-directory and user-dirs conventions. They
// need nothing but the environment and the user's files, so the tests link the real ones.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/config_home.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr const char* kAppFolder = "Wavepluck";

// An environment variable's value, or nothing when it is unset or empty.
std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::filesystem::path HomeDirectory() {
    if (auto home = Env("HOME")) return *home;
    // Without $HOME (a stripped environment), the password database still knows.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
        return found->pw_dir;
    return "/";
}

// The value of one line XDG_MUSIC_DIR="..." of user-dirs.dirs, in the only two forms that file
// allows: "$HOME/relative" or "/absolute", with backslash escapes inside the quotes. Nothing for a
// line about another folder or in any other form.
std::optional<std::filesystem::path> MusicDirFromLine(const std::string& line,
                                                      const std::filesystem::path& home) {
    constexpr std::string_view kKey = "XDG_MUSIC_DIR";
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, kKey.size(), kKey) != 0) return std::nullopt;
    i = line.find_first_not_of(" \t", i + kKey.size());
    if (i == std::string::npos || line[i] != '=') return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') return std::nullopt;
    ++i;

    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"') {
            closed = true;
            break;
        }
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    if (!closed) return std::nullopt;

    constexpr std::string_view kHome = "$HOME";
    if (value.compare(0, kHome.size(), kHome) == 0 &&
        (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        const std::string rest = value.substr(kHome.size());
        const size_t start = rest.find_first_not_of('/');
        return start == std::string::npos ? home : home / rest.substr(start);
    }
    if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
    return std::nullopt;
}

// The user's music folder as the desktop names it (localised, or moved), else ~/Music.
std::filesystem::path MusicDirectory() {
    const std::filesystem::path home = HomeDirectory();
    std::optional<std::filesystem::path> music;
    std::ifstream dirs(platform_linux::ConfigHome() / "user-dirs.dirs");
    // Like the shell that sources this file, a later line wins.
    for (std::string line; std::getline(dirs, line);) {
        if (auto dir = MusicDirFromLine(line, home)) music = std::move(dir);
    }
    return music ? *music : home / "Music";
}

}  // namespace

std::filesystem::path SettingsDirectory() {
    const std::filesystem::path dir = platform_linux::ConfigHome() / kAppFolder;
    std::error_code ignored;  // the caller's file operation reports a folder that is not there
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path DefaultSaveDirectory() { return MusicDirectory() / kAppFolder; }

}  // namespace platform

namespace platform_linux {

std::filesystem::path ConfigHome() {
    if (auto config = platform::Env("XDG_CONFIG_HOME"); config && std::filesystem::path(*config).is_absolute())
        return *config;
    return platform::HomeDirectory() / ".config";
}

}  // namespace platform_linux
