// The user's configuration folder by the XDG base-directory rules, which the Linux services that
// keep files there share (the settings folder, the autostart entry). Only platform/linux/ uses it.
#pragma once

#include <filesystem>

namespace platform_linux {

// $XDG_CONFIG_HOME, or ~/.config. A relative value is invalid by the XDG rules and is ignored.
std::filesystem::path ConfigHome();

}  // namespace platform_linux
