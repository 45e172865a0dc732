// The desktop program on Linux, assembled from its named pieces: the command line, the one
// running instance, the window, the app, the platform services, the pacer and the loop that
// draws a frame only when the pacer says the picture can change.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "capture/loopback_capture.h"
#include "platform/linux/control_socket.h"
#include "playback/audition.h"
#include "platform/linux/service_loop.h"
#include "shell/linux/frame_pacer.h"
#include "shell/linux/instance.h"
#include "shell/linux/options.h"
#include "shell/linux/screenshot.h"
#include "shell/linux/window.h"

namespace {

using Clock = std::chrono::steady_clock;

void OnQuitSignal(int) { shell_linux::RequestQuit(); }

// A closed terminal (SIGHUP) ends the program like a termination request: the window's frame and
// the settings are still written.
void InstallQuitSignals() {
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void RunLoop(shell_linux::Window& window, App& app, platform_linux::Services& services,
             const std::optional<std::filesystem::path>& screenshot, Clock::time_point shotAt) {
    shell_linux::FramePacer pacer;
    while (!window.Closing()) {
        const Clock::time_point deadline = screenshot ? std::min(pacer.WakeAt(), shotAt) : pacer.WakeAt();
        const bool woken = services.WaitUntil(deadline, [&window] { return window.PollEvents(); });
        if (window.Closing()) break;
        services.Pump();

        const auto now = Clock::now();
        if (screenshot && now >= shotAt) {
            window.TakeScreenshot(*screenshot);
            break;
        }
        if (woken) pacer.Woken(now);
        if (pacer.LookDue(now)) {
            const App::Arrivals arrived = app.ArrivedSinceFrame();
            pacer.Looked(now, arrived.picture, arrived.capture);
        }
        if (window.Iconified()) {
            pacer.Minimised();
            if (!pacer.SuperviseDue(now)) continue;
        } else if (!pacer.FrameDue(now) && !pacer.SuperviseDue(now)) {
            continue;
        }
        // A minimised window's frame is built for the capture's supervision and never shown.
        if (window.BuildFrame(false) && !window.Iconified()) window.Present();
        const App::Pace pace = app.NextChange();
        pacer.Drawn(Clock::now(), pace.redrawIn, pace.superviseIn, window.Focused());
        if (window.Iconified()) pacer.Minimised();
    }
}

}  // namespace

int main(int argc, char** argv) {
    shell_linux::CommandLine line;
    if (const std::optional<int> exit = shell_linux::AnswerCommandLine(argc, argv, stdout, stderr, &line)) return *exit;
    if (line.grab) return shell_linux::RunGrabCommand(line.grabSeconds, stdout, stderr);

    // One instance per user records; a second start shows the first one's window instead. A
    // screenshot run stands apart: it neither asks nor answers.
    const bool screenshotMode = std::getenv("WAVEPLUCK_SCREENSHOT") != nullptr;
    if (!screenshotMode) {
        std::string detail;
        switch (platform_linux::ClaimInstance(detail)) {
        case platform_linux::InstanceClaim::Serving:
            break;
        case platform_linux::InstanceClaim::AnotherRuns:
            // A start with the session leaves a running one as it is, in the background.
            return line.background ? 0 : shell_linux::RaiseRunningInstance(stderr);
        case platform_linux::InstanceClaim::Unavailable:
            std::fprintf(stderr, "wavepluck: grabs from elsewhere are off (%s)\n", detail.c_str());
            break;
        }
    }

    shell_linux::Window window;
    std::string needs;
    if (!window.Open(argc > 0 ? argv[0] : nullptr, needs)) {
        std::fprintf(stderr, "Wavepluck needs %s\n", needs.c_str());
        return 1;
    }
    window.Place();

    platform_linux::Services services;
    services.Start(window.Glfw(), [&window] { window.RepaintLastFrame(); }, [&window] { window.Raise(); });
    auto app = std::make_unique<App>();
    window.Attach(*app);
    app->Init(AppHost{&CreateLoopbackCapture, &window.WaveTextures(), &CreateAudition});
    window.Show(line.background);
    InstallQuitSignals();

    // Screenshot mode: its presence alone turns it on; the value is the PNG's path.
    std::optional<std::filesystem::path> screenshot;
    if (screenshotMode) screenshot = std::filesystem::path(std::getenv("WAVEPLUCK_SCREENSHOT"));
    const Clock::time_point shotAt = Clock::now() + shell_linux::ScreenshotDelay(std::getenv("WAVEPLUCK_SCREENSHOT_DELAY"));

    RunLoop(window, *app, services, screenshot, shotAt);

    window.SaveFrame();
    app->Shutdown();
    services.Stop();
    app.reset();
    window.Close();
    return 0;
}
