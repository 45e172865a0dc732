// Screenshot mode: the delay rule and the PNG file.
#include "shell/linux/screenshot.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <stb/stb_image_write.h>

namespace shell_linux {
namespace {

constexpr double kDefaultSeconds = 3.0;
// About 31 years: any longer wait is the same to a user, and seconds x 1e9 stays far inside int64
// (and so does the shell's deadline, now + delay, on the steady clock).
constexpr double kMaxSeconds = 1e9;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The longest prefix that reads as a decimal number: sign, digits with an optional fraction, an
// optional exponent. Words such as "inf" or "nan" and hexadecimal forms are not numbers here.
std::string DecimalPrefix(const char* s) {
    while (IsSpace(*s)) ++s;
    const char* p = s;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (IsDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return {};
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (IsDigit(*e)) {
            while (IsDigit(*e)) ++e;
            p = e;
        }
    }
    return std::string(s, p);
}

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    auto* bytes = static_cast<unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::chrono::nanoseconds ScreenshotDelay(const char* text) {
    double seconds = kDefaultSeconds;
    if (text != nullptr) {
        const std::string number = DecimalPrefix(text);
        // The prefix holds only digits, sign, '.' and an exponent, so strtod reads exactly it
        // (the program never changes the C locale); it gives HUGE_VAL past the double range.
        seconds = number.empty() ? 0.0 : std::strtod(number.c_str(), nullptr);
    }
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

bool WritePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) return false;
    std::vector<unsigned char> png;
    if (stbi_write_png_to_func(&AppendBytes, &png, width, height, 3, rgb.data(), width * 3) == 0)
        return false;

    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (written && closed) std::filesystem::rename(temp, path, ec);
    if (!written || !closed || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace shell_linux
