// The platform services on Linux: folder picker (zenity or kdialog), reveal in the file browser
// (the freedesktop FileManager1 D-Bus interface, else xdg-open), always-on-top (a window-manager
// hint through GLFW) and the interface font (fontconfig). The two standard folders are in
// folders.cpp, the drag-out in drag_out.cpp. Helper programs are started with an argument vector,
// never through a shell, and every child is waited for, so none is left a zombie.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <fontconfig/fontconfig.h>

#include "platform/file_uri.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/modal_wait.h"
#include "platform/platform.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kPickerTitle = "Folder for captured WAV files";
// A file manager started by D-Bus activation may take a while to answer; past this the folder is
// opened the other way.
constexpr const char* kRevealReplyTimeout = "--reply-timeout=10000";
// How often the window is serviced while the picker runs.
constexpr int kServiceMs = 16;

// `name` searched in $PATH (or the usual default when unset), as execvp would.
std::optional<std::string> FindProgram(const std::string& name) {
    const char* env = std::getenv("PATH");
    const std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        std::string dir(path.substr(start, end - start));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Starts `program` with `args` (args[0] is the program's name), stdin and stderr on /dev/null and
// stdout on `stdoutFd` (or /dev/null when negative). The child's pid, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Helper programs chatter on stderr (toolkit warnings); the user never asked for that.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the child and reaps it: its exit code, or -1 when it did not exit normally.
int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a helper program to its end; its exit code, or -1 when it is missing or failed to start.
int Run(const std::optional<std::string>& program, const std::vector<std::string>& args) {
    if (!program) return -1;
    const pid_t pid = Spawn(*program, args, -1);
    return pid < 0 ? -1 : WaitExit(pid);
}

// Helpers that may take long (a file manager starting) run on a thread of their own, which waits
// for them; the UI never blocks on them. Nothing happens when no thread can be made.
template <typename F>
void InBackground(F job) {
    try {
        std::thread(std::move(job)).detach();
    } catch (...) {
    }
}


struct Picker {
    std::string program;
    std::vector<std::string> args;
};

// zenity, or kdialog on a KDE desktop (or when zenity is missing).
std::optional<Picker> FindPicker(const std::filesystem::path& initial) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const bool kde = desktop != nullptr && std::strstr(desktop, "KDE") != nullptr;
    std::optional<std::string> zenity = FindProgram("zenity");
    std::optional<std::string> kdialog = FindProgram("kdialog");
    if (kde && kdialog) zenity.reset();

    std::error_code ec;
    const bool start = !initial.empty() && std::filesystem::exists(initial, ec);
    // Absolute, so kdialog cannot take a folder named "-x" for an option.
    std::filesystem::path from = std::filesystem::absolute(initial, ec);
    if (ec) from = initial;
    if (zenity) {
        Picker p{*zenity, {"zenity", "--file-selection", "--directory", std::string("--title=") + kPickerTitle}};
        // A trailing slash makes zenity open inside the folder rather than select it in its parent.
        if (start)
            p.args.push_back("--filename=" + from.string() + (std::filesystem::is_directory(from, ec) ? "/" : ""));
        return p;
    }
    if (kdialog) {
        Picker p{*kdialog, {"kdialog", "--title", kPickerTitle, "--getexistingdirectory"}};
        if (start) p.args.push_back(from.string());
        return p;
    }
    return std::nullopt;
}

void FocusMainWindow() {
    if (GLFWwindow* window = platform_linux::MainWindow()) glfwFocusWindow(window);
}

bool MainWindowClosing() {
    GLFWwindow* window = platform_linux::MainWindow();
    return window != nullptr && glfwWindowShouldClose(window);
}

// Runs the picker, servicing the window meanwhile; what it printed when it succeeded. Closing the
// main window meanwhile ends the picker (the program is quitting).
std::optional<std::string> RunPicker(const Picker& picker) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = Spawn(picker.program, picker.args, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return std::nullopt;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    std::string out;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    };

    platform_linux::ModalWait wait;
    int status = 0;
    bool reaped = false;
    bool closing = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, kServiceMs) > 0) drain();
        wait.Service();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (!closing && MainWindowClosing()) {
            closing = true;
            kill(pid, SIGTERM);
        }
    }
    drain();
    close(fds[0]);
    if (closing || !reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

bool HasFolderPicker() { return FindPicker({}).has_value(); }

std::optional<std::filesystem::path> PickFolder(const std::filesystem::path& initial) {
    const std::optional<Picker> picker = FindPicker(initial);
    if (!picker) return std::nullopt;
    std::optional<std::string> out = RunPicker(*picker);
    FocusMainWindow();

    // One path and a newline; cancelling prints nothing and exits non-zero.
    if (!out) return std::nullopt;
    if (!out->empty() && out->back() == '\n') out->pop_back();
    if (out->empty()) return std::nullopt;
    return std::filesystem::path(*out);
}

void RevealInFileBrowser(const std::filesystem::path& path) {
    // An empty path (a cleared save folder) names no place at all: like the export, take the
    // default save folder rather than the process's working folder.
    const std::filesystem::path target = path.empty() ? DefaultSaveDirectory() : path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    if (ec) absolute = target;

    // Looked up here, on the UI thread, which owns the environment.
    const std::optional<std::string> opener = FindProgram("xdg-open");
    if (std::filesystem::is_regular_file(absolute, ec)) {
        InBackground([dbus = FindProgram("dbus-send"), opener, uri = platform::FileUri(absolute),
                      folder = absolute.parent_path().string()] {
            const int shown = Run(dbus, {"dbus-send", "--session", "--print-reply", kRevealReplyTimeout,
                                         "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri,
                                         "string:"});
            if (shown != 0) Run(opener, {"xdg-open", folder});
        });
        return;
    }

    // A folder, or nothing yet: make it (errors ignored; the file browser reports a missing one).
    std::filesystem::create_directories(absolute, ec);
    // Absolute, so it can never be read as an option of xdg-open.
    InBackground([opener, folder = absolute.string()] { Run(opener, {"xdg-open", folder}); });
}

void SetAlwaysOnTop(bool on) {
    // Only a window manager honours the hint; without one the window stacks as before.
    if (GLFWwindow* window = platform_linux::MainWindow())
        glfwSetWindowAttrib(window, GLFW_FLOATING, on ? GLFW_TRUE : GLFW_FALSE);
}

std::vector<std::filesystem::path> UIFontFiles() {
    // The desktop's own choice for "sans-serif", regular weight. Entry 1, for the large size, is
    // the same face: the large text is a size step, not a weight step.
    if (!FcInit()) return {};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (pattern == nullptr) return {};
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    std::vector<std::filesystem::path> files;
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
            const std::filesystem::path regular(reinterpret_cast<const char*>(file));
            files = {regular, regular};
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return files;
}

}  // namespace platform
