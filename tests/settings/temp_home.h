// A private home for settings tests: HOME and XDG_CONFIG_HOME point into a fresh temporary folder
// for the fixture's lifetime, so no test reads or writes the real user's files. The previous
// environment comes back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace test_env {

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
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class TempHome : public ::testing::Test {
protected:
    TempHome()
        : root_(MakeRoot()),
          home_(root_ / "home"),
          config_(root_ / "config"),
          homeEnv_("HOME", home_.string()),
          configEnv_("XDG_CONFIG_HOME", config_.string()) {
        std::filesystem::create_directories(home_);
    }
    ~TempHome() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& config() const { return config_; }
    ScopedEnv& configEnv() { return configEnv_; }

    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static std::filesystem::path MakeRoot() {
        std::random_device rd;
        auto root = std::filesystem::temp_directory_path() /
                    ("wavepluck-home-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root);
        return root;
    }

    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path config_;
    ScopedEnv homeEnv_;
    ScopedEnv configEnv_;
};

}  // namespace test_env
