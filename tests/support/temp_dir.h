// Temporary folders and a private home for tests: nothing a test writes or reads touches the real
// user's files, and everything goes away with the object, the environment coming back as it was.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// A fresh folder under `base` (the system temp folder unless told), removed with everything in it
// at the end.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "wavepluck-test-XXXXXX").string();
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

// Sets (or, with no value, unsets) one environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Points HOME at `home` and XDG_CONFIG_HOME at `config` (home/.config unless told) for the life of
// the object, so settings and the default save folder never touch the real user's files.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home, std::optional<std::filesystem::path> config = {})
        : home_("HOME", home.string()), config_("XDG_CONFIG_HOME", config.value_or(home / ".config").string()) {}

    ScopedEnv& configEnv() { return config_; }

private:
    ScopedEnv home_;
    ScopedEnv config_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of a folder, sorted; none when it cannot be read. With `extension` (".wav"), only
// the files that end so.
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder,
                                                  const std::string& extension = "") {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (extension.empty() || e.path().extension() == extension) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A test fixture with a private home: root()/home is HOME and root()/config is XDG_CONFIG_HOME
// (apart from each other, so a test can tell which one a path came from).
class TempHome : public ::testing::Test {
protected:
    TempHome() : home_(root() / "home", root() / "config") { std::filesystem::create_directories(home()); }

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config() const { return root() / "config"; }
    ScopedEnv& configEnv() { return home_.configEnv(); }

private:
    TempDir root_;
    ScopedHome home_;
};
