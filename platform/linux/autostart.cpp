// The autostart entry (see autostart.h). It names the program by the absolute path it runs from,
// so a build run from its folder starts as well as an installed one; the menu's entry is not
// touched. The file is replaced whole, through a temporary file beside it.
#include "platform/linux/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/linux/config_home.h"
#include "platform/platform.h"

namespace {

constexpr const char* kEntryName = "wavepluck.desktop";

// One argument of an Exec line: quoted when it holds a character the desktop entry rules reserve,
// with ", `, $ and \ escaped inside the quotes; % doubled (it starts a field code).
std::string ExecArgument(const std::string& arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = arg.find_first_of(kReserved) != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (const char c : arg) {
        if (quote && std::string_view("\"`$\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// A value in a desktop entry escapes its backslashes once more (the Exec rules come first).
std::string EntryValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool WriteWhole(const std::filesystem::path& file, const std::string& text, std::string& error) {
    const std::filesystem::path temporary = file.string() + ".new";
    int cause = 0;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        cause = errno;
    } else {
        for (std::size_t done = 0; done < text.size() && cause == 0;) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                cause = n == 0 ? EIO : errno;
        }
        if (::close(fd) != 0 && cause == 0) cause = errno;
        if (cause == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) cause = errno;
        if (cause != 0) ::unlink(temporary.c_str());
    }
    if (cause == 0) return true;
    error = "cannot write " + file.string() + " (" + std::strerror(cause) + ")";
    return false;
}

}  // namespace

namespace platform_linux {

std::filesystem::path AutostartFile() { return ConfigHome() / "autostart" / kEntryName; }

std::optional<std::string> AutostartEntry(const std::filesystem::path& program) {
    const std::string path = program.string();
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wavepluck\n"
           "Exec=" +
           EntryValue(ExecArgument(path) + " --background") +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace platform_linux

namespace platform {

bool SetStartAtLogin(bool on, std::string& error) {
    const std::filesystem::path file = platform_linux::AutostartFile();
    std::error_code ec;
    if (!on) {
        if (std::filesystem::remove(file, ec) || !ec) return true;
        error = "cannot remove " + file.string() + " (" + ec.message() + ")";
        return false;
    }
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "cannot tell where the program is (" + ec.message() + ")";
        return false;
    }
    const std::optional<std::string> entry = platform_linux::AutostartEntry(program);
    if (!entry) {
        error = "the program's path cannot be named in an autostart entry";
        return false;
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + " (" + ec.message() + ")";
        return false;
    }
    return WriteWhole(file, *entry, error);
}

}  // namespace platform
