// Starting with the user's session on Linux: an entry in the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that the desktop runs at login.
// platform::SetStartAtLogin writes and removes it; the tests read what these name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform_linux {

// Where the entry lives.
std::filesystem::path AutostartFile();

// The entry's text for the program at `program`, started in the background. No value when the
// path cannot be written in a desktop entry at all (a line break or another control character).
std::optional<std::string> AutostartEntry(const std::filesystem::path& program);

}  // namespace platform_linux
