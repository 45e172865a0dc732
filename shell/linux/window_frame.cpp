// window.json: {"x": .., "y": .., "width": .., "height": ..}. nlohmann-json throws; every call
// into it is wrapped here.
#include "shell/linux/window_frame.h"

#include <string>

#include <nlohmann/json.hpp>

#include "settings/config_file.h"

namespace shell_linux {
namespace {

// X11 coordinates are 16-bit; anything beyond is a damaged file, not a window.
constexpr int kLimit = 32767;

// A whole number within ±kLimit; a fraction, a huge number or another type is not (converting a
// huge double to int would be undefined).
std::optional<int> Coordinate(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        if (v <= static_cast<unsigned long long>(kLimit)) return static_cast<int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<long long>();
        if (v >= -kLimit && v <= kLimit) return static_cast<int>(v);
    }
    return std::nullopt;
}

}  // namespace

std::optional<WindowFrame> LoadWindowFrame(const std::filesystem::path& file) {
    try {
        // Only a regular file: a FIFO at the name would otherwise hang the start.
        const config_file::ReadResult read = config_file::ReadRegularFile(file);
        if (read.status != config_file::ReadStatus::Read) return std::nullopt;
        const nlohmann::json root = nlohmann::json::parse(read.text);
        const auto x = Coordinate(root.at("x"));
        const auto y = Coordinate(root.at("y"));
        const auto width = Coordinate(root.at("width"));
        const auto height = Coordinate(root.at("height"));
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
        return WindowFrame{*x, *y, *width, *height};
    } catch (...) {
        // Malformed text, a missing member or a wrong type: no remembered frame.
        return std::nullopt;
    }
}

bool SaveWindowFrame(const std::filesystem::path& file, const WindowFrame& frame) {
    std::string text;
    try {
        const nlohmann::json root = {
            {"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
        text = root.dump(2) + "\n";
    } catch (...) {
        return false;
    }

    std::string error;
    return config_file::ReplaceFile(file, text, error);
}

}  // namespace shell_linux
