// A stand-in for the program around the drag-out: one GLFW window that hands a file to
// platform::DragFileOut when the left button goes down in it, runs the loop the way the shell does
// (PumpDragOut every turn, about 60 turns a second), and writes what came back.
//
// drag_harness --file PATH --log FILE --ready FILE [--second pending|moving] [--quit-while-active]
//              [--call-on-release] [--call-at-rest] [--copy MS] [--writing TRIGGER]
//   --ready   written once the window is up: its X window id in decimal
//   --log     one line per event, times in steady-clock nanoseconds:
//             "press", "release <t>" (as GLFW saw it), "first <Result> <t>", "second <Result> <t>",
//             "quit", "key control down|up" (the left Control key, as GLFW saw it)
//   --second pending   asks for a second drag right after the first, as it begins
//   --second moving    asks for it once the pointer is 100 px from the press, while the first runs
//   --quit-while-active  shuts the drag-out down 200 ms after the pointer got 600 px from the press
//                        (over the target in the tests)
//   --call-on-release    calls DragFileOut when the button goes up instead of down
//   --call-at-rest       calls it only once the held pointer, 100 px or more from the press, has
//                        not moved for 100 ms (a slow frame that asks after the gesture came to rest)
//   --copy MS            puts the file on the clipboard once the window is up ("copied 1" or
//                        "copied 0"), serves it for MS milliseconds, then shuts down and logs "quit"
//   --writing TRIGGER    hands the file out (drag or copy) as still being written; once the file
//                        TRIGGER exists it is whole (TRIGGER holds "whole") or never will be
//                        (anything else), and "written whole <t>" or "written broken <t>" is logged
// Without a display it still calls DragFileOut (there is no window) and logs the answer.
// It exits once the button is up and 500 ms have passed since the first drag's answer (to catch a
// second answer), or after 30 s.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Harness {
    std::filesystem::path file;
    std::string second;  // "", "pending" or "moving"
    bool quitWhileActive = false;
    bool callOnRelease = false;
    bool callAtRest = false;
    int copyForMs = -1;
    std::filesystem::path writingTrigger;
    bool writingEnded = false;
    std::FILE* log = nullptr;

    bool pressed = false;
    double pressX = 0, pressY = 0;
    bool farFromPress = false;
    Clock::time_point lastMotionAt{};
    bool called = false;
    bool secondAsked = false;
    bool quitting = false;
    Clock::time_point quitAt{};
    bool firstAnswered = false;
    Clock::time_point firstAnsweredAt{};
};

Harness g;

long long Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void Log(const std::string& line) {
    std::fprintf(g.log, "%s\n", line.c_str());
    std::fflush(g.log);
}

const char* Name(platform::DragResult r) {
    switch (r) {
    case platform::DragResult::Dropped: return "Dropped";
    case platform::DragResult::Cancelled: return "Cancelled";
    case platform::DragResult::Unavailable: return "Unavailable";
    }
    return "?";
}

std::function<void(platform::DragResult)> Recorder(const char* which, bool first) {
    return [which, first](platform::DragResult r) {
        Log(std::string(which) + " " + Name(r) + " " + std::to_string(Now()));
        if (first && !g.firstAnswered) {
            g.firstAnswered = true;
            g.firstAnsweredAt = Clock::now();
        }
    };
}

platform::FileState State() {
    return g.writingTrigger.empty() ? platform::FileState::Whole : platform::FileState::Writing;
}

// What the writer of a long file tells the platform once its write has ended.
void FollowWriting() {
    if (g.writingTrigger.empty() || g.writingEnded || !std::filesystem::exists(g.writingTrigger)) return;
    g.writingEnded = true;
    std::ifstream in(g.writingTrigger);
    std::string word;
    in >> word;
    // Logged first: a broken file's drag ends within the call.
    Log(std::string("written ") + (word == "whole" ? "whole " : "broken ") + std::to_string(Now()));
    platform::FileWritten(g.file, word == "whole");
}

void AskSecond() {
    g.secondAsked = true;
    platform::DragFileOut(g.file, Recorder("second", false));
}

void OnButton(GLFWwindow*, int button, int action, int) {
    if (button != GLFW_MOUSE_BUTTON_LEFT) return;
    if (action == GLFW_PRESS) {
        Log("press");
        g.pressed = true;
        glfwGetCursorPos(platform_linux::MainWindow(), &g.pressX, &g.pressY);
        if (g.callOnRelease || g.callAtRest) return;
        platform::DragFileOut(g.file, Recorder("first", true), State());
        if (g.second == "pending") AskSecond();
    } else {
        Log("release " + std::to_string(Now()));
        g.pressed = false;
        if (g.callOnRelease) {
            platform::DragFileOut(g.file, Recorder("first", true));
            // The answer must have come before the call returned.
            Log(g.firstAnswered ? "answered within the call" : "not answered within the call");
        }
    }
}

void OnKey(GLFWwindow*, int key, int, int action, int) {
    if (key == GLFW_KEY_LEFT_CONTROL && action != GLFW_REPEAT) Log(action == GLFW_PRESS ? "key control down" : "key control up");
}

void OnMotion(GLFWwindow*, double x, double y) {
    if (!g.pressed) return;
    const double distance = std::hypot(x - g.pressX, y - g.pressY);
    g.lastMotionAt = Clock::now();
    if (distance >= 100) g.farFromPress = true;
    if (distance >= 100 && g.second == "moving" && !g.secondAsked && platform_linux::DragOutBusy()) AskSecond();
    if (distance >= 600 && g.quitWhileActive && !g.quitting) {
        g.quitting = true;
        g.quitAt = Clock::now() + std::chrono::milliseconds(200);
    }
}

bool WriteReady(const std::string& path, unsigned long window) {
    std::ofstream out(path + ".tmp");
    out << window << "\n";
    out.close();
    return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string logPath, readyPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--file" && i + 1 < argc) g.file = argv[++i];
        else if (a == "--log" && i + 1 < argc) logPath = argv[++i];
        else if (a == "--ready" && i + 1 < argc) readyPath = argv[++i];
        else if (a == "--second" && i + 1 < argc) g.second = argv[++i];
        else if (a == "--quit-while-active") g.quitWhileActive = true;
        else if (a == "--call-on-release") g.callOnRelease = true;
        else if (a == "--call-at-rest") g.callAtRest = true;
        else if (a == "--copy" && i + 1 < argc) g.copyForMs = std::atoi(argv[++i]);
        else if (a == "--writing" && i + 1 < argc) g.writingTrigger = argv[++i];
        else {
            std::fprintf(stderr, "drag_harness: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    g.log = std::fopen(logPath.c_str(), "a");
    if (!g.log || g.file.empty() || readyPath.empty()) {
        std::fprintf(stderr, "usage: drag_harness --file PATH --log FILE --ready FILE [--second pending|moving] "
                             "[--quit-while-active] [--call-on-release] [--call-at-rest] [--copy MS] "
                             "[--writing TRIGGER]\n");
        return 2;
    }

    if (!glfwInit()) {
        Log("no display");
        platform::DragFileOut(g.file, Recorder("first", true));
        platform_linux::ShutdownDragOut();
        return 0;
    }
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(320, 240, "drag harness", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return 1;
    }
    platform_linux::SetMainWindow(window);
    glfwSetMouseButtonCallback(window, OnButton);
    glfwSetCursorPosCallback(window, OnMotion);
    glfwSetKeyCallback(window, OnKey);
    glfwPollEvents();
    if (!WriteReady(readyPath, glfwGetX11Window(window))) return 1;

    const Clock::time_point start = Clock::now();
    if (g.copyForMs >= 0) Log(platform::CopyFileToClipboard(g.file, State()) ? "copied 1" : "copied 0");
    while (!glfwWindowShouldClose(window)) {
        if (g.copyForMs >= 0 && Clock::now() - start > std::chrono::milliseconds(g.copyForMs)) {
            Log("quit");
            break;
        }
        glfwPollEvents();
        if (g.callAtRest && g.pressed && g.farFromPress && !g.called &&
            Clock::now() - g.lastMotionAt >= std::chrono::milliseconds(100)) {
            g.called = true;
            Log("called at rest");
            platform::DragFileOut(g.file, Recorder("first", true));
        }
        FollowWriting();
        platform_linux::PumpDragOut();
        if (g.quitting && Clock::now() >= g.quitAt) {
            Log(platform_linux::DragOutBusy() ? "quit" : "quit after the drag ended");
            break;
        }
        if (g.firstAnswered && !g.pressed && Clock::now() - g.firstAnsweredAt > std::chrono::milliseconds(500)) break;
        if (Clock::now() - start > std::chrono::seconds(30)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    platform_linux::ShutdownDragOut();
    platform_linux::SetMainWindow(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
