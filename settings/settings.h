// The user's four settings and their file, settings.json in the per-user settings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

struct Settings {
    std::filesystem::path saveFolder;  // exported WAV files land here
    std::string deviceId;              // "" follows the system default output
    int32_t bufferSeconds = 6;         // 2 ... 10 after loading
    bool alwaysOnTop = false;

    // Never fails: whatever is missing, malformed or out of range falls back to a default.
    static Settings Load();
    // Writes the file; failures leave the previous file in place and are not reported.
    void Save() const;
};

namespace settings_detail {
// The reading rules of Load applied to a stream, before the clamp and the empty-folder fallback
// (`defaults` supplies what is missing). Exposed for the tests and the fuzzer.
Settings Read(std::istream& in, Settings defaults);
// The exact text Save writes.
std::string Serialize(const Settings& settings);
}  // namespace settings_detail
