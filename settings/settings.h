// The user's settings and their file, settings.json in the per-user settings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

#include "audio/export_options.h"

struct Settings {
    std::filesystem::path saveFolder;  // exported WAV files land here
    std::string deviceId;              // "" follows the system default output
    int32_t bufferSeconds = 120;       // 2 ... 3600 after loading
    bool alwaysOnTop = false;
    int32_t grabSeconds = 5;           // 1 ... 3600 after loading: what a grab from outside takes
    std::string grabShortcut = "Ctrl+Alt+G";  // the key that grabs from anywhere; "" for none
    double viewSeconds = 10.0;         // what the live view shows: 0.001 ... 3600 after loading
    bool snapToZeroCrossings = false;  // a dragged selection edge moves to the nearest zero crossing
    bool startAtLogin = false;         // started with the user's session (an autostart entry)
    // How a selection leaves: "fileFormat" (wav24 by default: today's file), "fadeMs" (0 ... 100
    // after loading) and "normalize"; the same for a drag, Ctrl+C and a grab.
    kelp_audio::ExportOptions fileOptions;

    // Set by Load when settings.json exists but could not be read (no permission, a broken link):
    // the defaults are used, and Save leaves that file alone rather than replace settings the user
    // may still have.
    bool fileUnreadable = false;

    // Never fails: whatever is missing, malformed or out of range falls back to a default.
    static Settings Load();
    // Replaces the file atomically. False, with a one-line reason in `error` when given, when the
    // file was not written; the previous file then stays as it was.
    bool Save(std::string* error = nullptr) const;
};

namespace settings_detail {
// The reading rules of Load applied to a stream, before the clamp and the empty-folder fallback
// (`defaults` supplies what is missing). Exposed for the tests and the fuzzer.
Settings Read(std::istream& in, Settings defaults);
// The exact text Save writes.
std::string Serialize(const Settings& settings);
}  // namespace settings_detail
