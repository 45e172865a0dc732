// Start-up, capture supervision, the per-frame order of work and layout, meters, pause,
// select-all, shortcuts and toasts.
#include "app/app.h"
#include "app/palette.h"
#include "app/timings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "app/imgui_compat.h"
#include "capture/app_source.h"
#include "platform/platform.h"

namespace {

// UI time, or 0 before a UI context exists (RestartCapture may run from Init in tests without one).
double UiTime() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }

bool AnyPopupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The system clock's time of a steady-clock arrival (the gaps' clock), in seconds.
double WallSecondsOfArrival(int64_t arrivalNanos) {
    const double wallNow =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return wallNow - static_cast<double>(SteadyNanos() - arrivalNanos) / 1e9;
}

// A live zoom's setting is saved this long after the last notch.
constexpr double kViewSaveAfterSeconds = 1.0;

// Longer than this without a block, a running capture is not claimed to be recording.
constexpr int64_t kSilentDeliveryNanos = 1'000'000'000;

// The end of a start, at once or after it went on in the background.
void TakeStartOutcome(App& app, bool ok) {
    app.captureName = app.capture->DeviceName();
    app.captureError = app.capture->LastError();
    app.captureFailure = app.capture->LastFailure();
    app.sourcePlaying = app.capture->SourcePlaying();
    app.runningSince = ok ? SteadyNanos() : 0;
    if (ok) {
        app.ConfigureHistory(app.capture->SampleRate(), static_cast<double>(app.settings.bufferSeconds));
    } else if (app.ring.sampleRate == 0) {
        // Never configured: show a silent history of the right length rather than nothing.
        app.ConfigureHistory(48000, static_cast<double>(app.settings.bufferSeconds));
    }
}

// The newest seconds the ring holds as float (the live view and the meters); the rest of a longer
// history is compressed behind it.
constexpr double kHotSeconds = 20.0;

constexpr const char* kQuitBeforeWritten = "Wavepluck quit before the file was written";

}  // namespace

App::~App() {
    platform::SetGrabHandler(nullptr);
    StopLongExport(kQuitBeforeWritten);
    audition.reset();
    if (capture) capture->Stop();
    history.Stop();
}

void App::Init(const AppHost& host) {
    settings = Settings::Load();
    if (settings.fileUnreadable) ShowToast("Cannot read settings.json - using defaults, not saving over it", true);
    waveTextures = host.waveTextures;
    capture.reset();
    capture = host.makeCapture();
    audition = host.makeAudition ? host.makeAudition() : nullptr;
    platform::SetAlwaysOnTop(settings.alwaysOnTop);
    platform::SetGrabHandler([this](std::optional<double> seconds) { return GrabNewest(seconds); });
    if (const std::string problem = platform::GrabCommandProblem(); !problem.empty())
        ShowToast("Grabs from elsewhere are off: " + problem, true);
    TakeGrabShortcut();
    RestartCapture();
}

void App::TakeGrabShortcut() {
    switch (platform::SetGrabShortcut(settings.grabShortcut)) {
    case platform::ShortcutResult::Taken:
        ShowToast("Shortcut " + settings.grabShortcut + " is taken by another program", true);
        break;
    case platform::ShortcutResult::Invalid:
        ShowToast("Shortcut \"" + settings.grabShortcut + "\" is not a key combination", true);
        break;
    case platform::ShortcutResult::Off:
    case platform::ShortcutResult::Active:
    case platform::ShortcutResult::Unavailable:  // the command can still be bound by the desktop
        break;
    }
}

void App::RestartCapture() {
    lastRestartTime = UiTime();
    capture->Stop();
    {
        // Whatever passes until the next block is time nothing was recorded.
        std::lock_guard<std::mutex> lock(ring.mutex);
        ring.gaps.MarkBreak();
    }
    // Runs on the audio thread: it touches nothing of App but the ring, under the ring's lock, and
    // the wake for a window at rest (once per rest, for the first block the meters would show).
    AudioCallback callback = [this](const float* interleaved, std::size_t frames) {
        ring.Write(interleaved, frames);
        if (wakeOnSound.load(std::memory_order_relaxed) && ShowsOnMeters(interleaved, frames) &&
            wakeOnSound.exchange(false))
            platform::WakeUi();
    };
    capture->Start(settings.deviceId, std::move(callback));
    captureStarting = capture->IsStarting();
    if (!captureStarting) {
        // Start's own answer may be stale: a start it left to the background can end between its
        // return and the look at IsStarting. Whether it runs now is the outcome.
        TakeStartOutcome(*this, capture->IsRunning());
    } else if (ring.sampleRate == 0) {
        // The top bar keeps the last start's texts meanwhile; a first start shows a silent history.
        ConfigureHistory(48000, static_cast<double>(settings.bufferSeconds));
    }
}

void App::PollCapture() {
    const double now = UiTime();
    if (captureStarting) {
        // No second attempt while one is under way; the pause before a retry counts from its end,
        // so a server that never answers is not asked again at once.
        if (capture->IsStarting()) return;
        captureStarting = false;
        lastRestartTime = now;
        TakeStartOutcome(*this, capture->IsRunning());
        return;
    }
    if (capture->NeedsRestart()) {
        RestartCapture();
    } else if (!capture->IsRunning() && now - lastRestartTime > timings::kRetrySeconds) {
        RestartCapture();
    } else if (IsApplicationId(settings.deviceId) && capture->IsRunning() && now - captureNameTime > 0.25) {
        captureNameTime = now;
        captureName = capture->DeviceName();
        sourcePlaying = capture->SourcePlaying();
    }
}

RecordingState App::CurrentRecordingState() const {
    if (captureStarting) return RecordingState::Starting;
    if (!capture->IsRunning()) return captureError.empty() ? RecordingState::Starting : RecordingState::NotRecording;
    const int64_t since = std::max(ring.gaps.LastArrival(), runningSince);
    return SteadyNanos() - since > kSilentDeliveryNanos ? RecordingState::NoSoundArriving : RecordingState::Recording;
}

const char* App::NotRecordingCause() const {
    switch (captureFailure) {
    case CaptureFailure::ServerUnreachable:
        return "Sound server not reachable";
    case CaptureFailure::DeviceGone:
        return "Device gone";
    case CaptureFailure::None:
    case CaptureFailure::Other:
        break;
    }
    return captureError.empty() ? "Not recording" : captureError.c_str();
}

App::Layout App::ComputeLayout(ImVec2 P, ImVec2 size, float s, bool withOverview) {
    const float W = size.x;
    const float H = size.y;
    const bool compact = H < 300.0f * s || W < 520.0f * s;
    const float T = (compact ? 56.0f : 72.0f) * s;
    const float B = (compact ? 28.0f : 34.0f) * s;
    const float M = (compact ? 10.0f : 16.0f) * s;
    const float R = 24.0f * s;
    const float G = 6.0f * s;

    // The overview takes its height from the wave area, under the top bar.
    const float O = withOverview ? (compact ? 18.0f : 24.0f) * s : 0.0f;
    const float OG = withOverview ? 4.0f * s : 0.0f;

    Layout l;
    l.top = {P, ImVec2(P.x + W, P.y + T)};
    l.overview = {ImVec2(P.x + M, P.y + T), ImVec2(P.x + W - M, P.y + T + O)};
    l.wave = {ImVec2(P.x + M, P.y + T + O + OG), ImVec2(P.x + W - M, P.y + H - B - R - G)};
    l.ruler = {ImVec2(l.wave.min.x, l.wave.max.y), ImVec2(l.wave.max.x, l.wave.max.y + R)};
    l.status = {ImVec2(P.x, P.y + H - B), ImVec2(P.x + W, P.y + H)};
    return l;
}

void App::Frame() {
    PollCapture();
    PollLongExport();
    PollAudition();
    if (viewSaveDue > 0.0 && UiTime() >= viewSaveDue) {
        viewSaveDue = 0.0;
        SaveSettings();
    }
    recording = CurrentRecordingState();
    if (!paused) {
        view.source = &liveHistory;
        std::lock_guard<std::mutex> lock(ring.mutex);
        view.sampleRate = ring.sampleRate;
        headFrame = ring.totalFrames;
        // The newest "viewSeconds", or the whole history when that is shorter; no closer than
        // the zoom goes (16 points a sample).
        const double wanted = std::round(settings.viewSeconds * static_cast<double>(std::max(view.sampleRate, 1)));
        view.count = std::clamp<int64_t>(static_cast<int64_t>(wanted), std::min<int64_t>(ShortestView(), historyFrames),
                                         historyFrames);
        view.end = headFrame;
        if (ring.gaps.LastArrival() > 0) headWall = WallSecondsOfArrival(ring.gaps.LastArrival());
        if (ring.gaps.Added() != viewGapsAdded) {
            viewGapsAdded = ring.gaps.Added();
            ring.gaps.CopyInto(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), viewGaps);
        }
    }
    UpdateMeters();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos, 0, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // No background of its own: the shell clears to the wave panel's colour (ClearColor), and the
    // window's background is filled only around the panel's inside (DrawWindowBackground). A
    // software renderer spends most of a frame on filling pixels, and the panel is most of them.
    ImGui::Begin("##main", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);

    const bool withOverview = historyFrames > view.count && view.count > 0;
    const Layout layout = ComputeLayout(viewport->WorkPos, viewport->WorkSize, uiScale, withOverview);
    DrawWindowBackground(Rect{viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                                         viewport->WorkPos.y + viewport->WorkSize.y)},
                         layout.wave);

    DrawTopBar(layout.top);
    waveRect = layout.wave;
    // The wheel, the middle button and the keys move the view before anything of it is drawn.
    // A live zoom is the "viewSeconds" setting, saved once the wheel has come to rest rather
    // than at every notch.
    const double viewSecondsBefore = settings.viewSeconds;
    HandleViewInput(layout.wave);
    if (settings.viewSeconds != viewSecondsBefore) viewSaveDue = UiTime() + kViewSaveAfterSeconds;
    if (withOverview) DrawOverview(layout.overview);
    DrawWaveArea(layout.wave);
    DrawRuler(layout.ruler);
    DrawStatusBar(layout.status);
    ImGui::End();

    popupOpenBeforePopups = AnyPopupOpen();
    DrawSettingsPopup();
    HandleShortcuts();
    captureRanAtFrame = capture->IsRunning();
    // Nothing moves until an event: the first sound worth showing is one (frame_pace.cpp).
    wakeOnSound.store(NextChange().redrawIn == std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
}

void App::Shutdown() {
    platform::SetGrabHandler(nullptr);
    // A half-written file is corrupt data: it goes, and a grab's asker is told why.
    StopLongExport(kQuitBeforeWritten);
    platform::SetGrabShortcut("");
    StopAudition();
    if (capture) capture->Stop();
    if (waveTextures) {
        wavePicture.Release(*waveTextures);
        overviewPicture.Release(*waveTextures);
    }
    // Nothing is drawn after this, so a failure could not be shown; the previous file stays.
    settings.Save();
}

ImVec4 App::ClearColor() const { return ImGui::ColorConvertU32ToFloat4(palette::wave_area::kPanelBg); }

void App::SetPaused(bool p) {
    if (p == paused) return;
    paused = p;
    if (p) {
        Freeze();
    } else {
        hasSelection = false;
        dragMode = DragMode::None;
        // The columns drawn from the snapshot hold: it is a copy of the very frames.
        frozen.reset();
        view.source = &liveHistory;
    }
}

void App::Freeze() {
    // Paused, the view keeps its frames whatever the capture does meanwhile: the ring's part is
    // copied now, the stored blocks are shared. It ends at the newest frame now, not the one this
    // frame drew up to: the audio written since has taken the place of the oldest frames in the
    // ring, and a history the ring holds whole would lose them (a few milliseconds at most).
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        headFrame = ring.totalFrames;
        if (ring.gaps.LastArrival() > 0) headWall = WallSecondsOfArrival(ring.gaps.LastArrival());
    }
    // The whole history: the paused view may go anywhere in it.
    frozen = HistorySnapshot::Take(ring, history, HistoryStart(), headFrame);
    view.end = headFrame;
    view.source = frozen.get();
}

void App::ConfigureHistory(int rate, double seconds) {
    if (rate != ring.sampleRate) {
        std::lock_guard<std::mutex> lock(ring.mutex);
        historyStart = ring.totalFrames;
        auditionMarks.Clear();
    }
    // The frames of another rate are other frames: a playhead on them would point anywhere.
    if (rate != ring.sampleRate) StopAudition();
    ring.Configure(rate, std::min(seconds, kHotSeconds));
    const int64_t frames = CaptureRing::Capacity(rate, seconds);
    history.Configure(ring, rate, frames);
    const bool wholeInView = view.count >= historyFrames;
    historyFrames = frames;
    // Paused, the snapshot stands: frames older than it took read as silence (another rate keeps
    // the paused view as it was), and a view that spanned the whole history still does. Live, the
    // next frame takes the new length.
    if (paused && rate == view.sampleRate) SetViewWindow(view.end, wholeInView ? frames : view.count);
    ++view.version;
}

bool App::PlayedAt(int64_t frame, char (&out)[32]) const {
    if (headWall <= 0.0 || view.sampleRate <= 0) return false;
    double wall = headWall - static_cast<double>(headFrame - frame) / static_cast<double>(view.sampleRate);
    for (const RecordingGap& gap : viewGaps)
        if (gap.frame > frame && gap.frame <= headFrame) wall -= gap.seconds;
    const auto whole = static_cast<std::time_t>(std::floor(wall));
    const int millis = static_cast<int>(std::floor((wall - static_cast<double>(whole)) * 1000.0));
    std::tm local{};
    if (!localtime_r(&whole, &local)) return false;
    std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
    return true;
}

void App::SelectAll() {
    if (!paused) {
        paused = true;
        Freeze();
    }
    // The whole history, wherever the view looks.
    const int64_t n = view.count > 0 ? historyFrames : 0;
    hasSelection = n > 0;
    selStart = headFrame - n;
    selEnd = headFrame;
}

void App::UpdateMeters() {
    float p[2];
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        p[0] = ring.pendingPeak[0];
        p[1] = ring.pendingPeak[1];
        ring.pendingPeak[0] = 0.0f;
        ring.pendingPeak[1] = 0.0f;
    }
    const float dt = ImGui::GetIO().DeltaTime;
    const float decay = std::pow(10.0f, -24.0f * dt / 20.0f);
    const double now = ImGui::GetTime();
    for (int c = 0; c < 2; ++c) {
        meterFalling[c] = meterLevel[c] * decay > p[c];
        meterLevel[c] = std::max(meterLevel[c] * decay, p[c]);
        if (p[c] >= peakHold[c] || now - peakHoldTime[c] > timings::kPeakHoldSeconds) {
            peakHold[c] = p[c];
            peakHoldTime[c] = now;
        }
    }
}

void App::HandleShortcuts() {
    // A popup open when this frame's popup drawing began still counts: the Escape that closed
    // the settings popup must not also clear the selection.
    if (ImGui::GetIO().WantTextInput || popupOpenBeforePopups || AnyPopupOpen()) return;
    if (ImGui::IsKeyPressedNoRepeat(ImGuiKey_Space)) SetPaused(!paused);
    // Escape stops what goes on, one thing a press: an audition first, then a long file being
    // written; the next Escape clears the selection.
    if (ImGui::IsKeyPressedNoRepeat(ImGuiKey_Escape)) {
        if (auditionOn)
            StopAudition();
        else if (!StopLongExport("Stopped before the file was written"))
            hasSelection = false;
    }
    if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressedNoRepeat(ImGuiKey_A)) SelectAll();
    if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressedNoRepeat(ImGuiKey_C) && hasSelection) CopySelection();
    // The keypad's Enter is the same key to a hand on the numbers.
    if (ImGui::IsKeyPressedNoRepeat(ImGuiKey_Enter) || ImGui::IsKeyPressedNoRepeat(ImGui::kKeypadEnter)) {
        if (auditionOn)
            StopAudition();
        else
            StartAudition();
    }
    if (!ImGui::GetIO().KeyCtrl && ImGui::IsLetterPressedNoRepeat('L')) SetAuditionLoop(!auditionLoop);
}

void App::ShowToast(std::string text, bool isError) {
    toastText = std::move(text);
    toastIsError = isError;
    toastTime = UiTime();
    // Between frames (a grab from outside, a drag's outcome) UI time stands at the last frame,
    // which may be long ago for a window at rest: the clock starts when the text is first drawn.
    toastUnseen = true;
}

void App::SaveSettings() {
    std::string why;
    // An unreadable file was announced at start; every save then skips it on purpose.
    if (!settings.Save(&why) && !settings.fileUnreadable) ShowToast("Cannot save settings: " + why, true);
}
