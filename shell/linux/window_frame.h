// The main window's position and size, remembered across runs in a small file of its own
// ("window.json" in the settings folder), so the window reopens where the user left it.
#pragma once

#include <filesystem>
#include <optional>

namespace shell_linux {

// Window-system coordinates: the content area's top-left corner and its size, in pixels.
struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The remembered frame; nothing when the file is missing, unreadable or holds implausible values.
std::optional<WindowFrame> LoadWindowFrame(const std::filesystem::path& file);
// Replaces the file whole and atomically (a link is replaced at its target); false when that failed.
bool SaveWindowFrame(const std::filesystem::path& file, const WindowFrame& frame);

}  // namespace shell_linux
