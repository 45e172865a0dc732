// The unattended screenshot mode of the desktop program: when to take the shot and how the picture
// is written. The shell renders the frames; these are the parts that need no window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace shell_linux {

// The delay before the shot, from the text of WAVEPLUCK_SCREENSHOT_DELAY (null: unset, 3 s).
// Read as a decimal number: leading white space skipped, the longest numeric prefix taken, 0 when
// there is none. Infinite, NaN or negative values mean 0; huge values are clamped before the
// conversion to nanoseconds so it cannot overflow.
std::chrono::nanoseconds ScreenshotDelay(const char* text);

// Writes `rgb` (width x height pixels, 3 bytes each, top row first) as a PNG file at `path`. The
// file appears whole or not at all: it is written next to the target and renamed over it.
bool WritePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace shell_linux
