// window.json: {"x": .., "y": .., "width": .., "height": ..}. nlohmann-json throws; every call
// into it is wrapped here.
#include "shell/linux/window_frame.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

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
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        const nlohmann::json root = nlohmann::json::parse(in);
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

    std::filesystem::path temp = file;
    temp += ".tmp-" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (written && closed) std::filesystem::rename(temp, file, ec);
    if (!written || !closed || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace shell_linux
