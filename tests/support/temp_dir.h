// A fresh folder under the system temp folder, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wavepluck-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points HOME and XDG_CONFIG_HOME at a folder for the life of the object, so settings and the
// default save folder never touch the real user's files.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        Save("HOME", oldHome_, hadHome_);
        Save("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    ~ScopedHome() {
        Restore("HOME", oldHome_, hadHome_);
        Restore("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    static void Save(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (v) value = v;
    }
    static void Restore(const char* name, const std::string& value, bool had) {
        if (had) ::setenv(name, value.c_str(), 1);
        else ::unsetenv(name);
    }
    std::string oldHome_, oldConfig_;
    bool hadHome_ = false, hadConfig_ = false;
};
