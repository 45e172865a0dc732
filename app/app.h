// The one application object: settings, capture, history, the drawn snapshot, pause and
// selection, meters, toast and fonts. The shell calls Init once, Frame once per displayed frame
// (between ImGui::NewFrame and ImGui::Render) and Shutdown once. Members are in their documented
// order; every drawing file reads them under these names.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/column_picture.h"
#include "app/export_job.h"
#include "app/wave_columns.h"
#include "app/wave_image.h"
#include "audio/stereo_sample.h"
#include "capture/capture_ring.h"
#include "capture/history_reader.h"
#include "capture/history_marks.h"
#include "capture/history_store.h"
#include "capture/loopback_capture.h"
#include "platform/platform.h"
#include "playback/audition.h"
#include "settings/settings.h"

// Whether what the computer plays is being recorded now, worked out once per frame: every part of
// the window that could claim it is (the badge, the pause button, the ruler's "now", the hints)
// says the same.
enum class RecordingState {
    Starting,         // a start goes on; nothing claimed yet
    Recording,        // blocks arrive
    NoSoundArriving,  // running, but no block for more than a second (a frozen or stalled server)
    NotRecording,     // the capture is down; captureError and captureFailure say why
};

// The window on the history this frame draws: the absolute frames [end - count, end) at
// `sampleRate`, read through `source` (the live history, or the snapshot taken as the view
// paused). Live, it ends at headFrame (the present) and is "viewSeconds" long; paused, the wheel,
// the keys and the middle button move and size it anywhere in the history. `version` changes
// whenever frames already read may read differently.
struct HistoryView {
    int64_t count = 0;
    int64_t end = 0;
    int32_t sampleRate = 0;
    HistorySource* source = nullptr;
    uint64_t version = 0;
};

// What a press in the wave area started; the values are the documented 0-4.
enum class DragMode : int32_t {
    None = 0,
    NewSelection = 1,
    StartEdge = 2,
    EndEdge = 3,
    DragOutPending = 4,
};

// What the program gives the app at its start: where its capture source comes from (the program's
// backend, or a test's fake) and where the renderer keeps the wave area's texture (none headless:
// the columns are then drawn as rectangles).
struct AppHost {
    std::unique_ptr<LoopbackCapture> (*makeCapture)() = nullptr;
    WaveTextureHost* waveTextures = nullptr;
    // Where an audition plays (the program's backend, or a test's fake); none: nothing plays.
    std::unique_ptr<Audition> (*makeAudition)() = nullptr;
};

class App {
public:
    struct Rect {
        ImVec2 min;
        ImVec2 max;
    };
    // The regions of the window, top to bottom; the overview strip only while the history is
    // longer than the view (else empty: min == max).
    struct Layout {
        Rect top;
        Rect overview;
        Rect wave;
        Rect ruler;
        Rect status;
    };

    App() = default;
    // Stops the capture first: members die in reverse order and the ring would otherwise be freed
    // while the audio thread may still write into it.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up and the frame loop (app.cpp). Init takes what the host gives; Shutdown lets go of
    // it again (the texture while the renderer still runs).
    void Init(const AppHost& host);
    void RestartCapture();
    void PollCapture();
    void Frame();
    // The regions for a work area at `pos` of `size` points at UI scale `s`; compact when small.
    static Layout ComputeLayout(ImVec2 pos, ImVec2 size, float s, bool withOverview = false);
    void Shutdown();
    ImVec4 ClearColor() const;
    void SetPaused(bool p);
    // The ring (the newest seconds, as float) and the store behind it for a history of `seconds`
    // (the setting's, but for tests) at `rate`; the live view follows at once. Paused, the view
    // keeps its moment, yet shows the new length at once (older frames it never held are silence).
    void ConfigureHistory(int rate, double seconds);
    // Takes the snapshot a paused view draws and exports from.
    void Freeze();
    void SelectAll();
    void UpdateMeters();
    // The recording state as of now (app.cpp); Frame keeps it in `recording`.
    RecordingState CurrentRecordingState() const;
    // The waveform's pill and the hint's words for a capture that is down.
    const char* NotRecordingCause() const;
    void HandleShortcuts();
    // The audition ended (stopped, played out or failed): its mark runs on past the capture's delay.
    void EndAudition();
    void ShowToast(std::string text, bool isError);
    // Writes the settings file; a failure is shown as an error toast (once per failed save).
    void SaveSettings();

    // Fonts, style and icon buttons (theme.cpp).
    void SetupFontsAndStyle(float scale, float density);
    // `muted`: a primary button drawn grey, its action standing for nothing live (not recording).
    bool IconButton(const char* id, const char* icon, float size, bool primary, const char* tooltip,
                    bool toggled, bool muted = false);

    // Regions (top_bar.cpp, wave_area.cpp, ruler.cpp, status_bar.cpp, settings_popup.cpp).
    void DrawTopBar(const Rect& rect);
    void DrawMeter(ImDrawList* dl, ImVec2 pos, float w, float h, float level, float peak, const char* label);
    void DrawWaveArea(const Rect& rect);
    // The lanes zoomed in to one frame a point or closer: the samples themselves, read from the
    // history (sample_view.cpp); returns their peak magnitude.
    float DrawSamples(const Rect& rect, const float yMid[2], float amp);
    // The wave panel's inner part that the clear colour shows (whole pixels, clear of the rounded
    // corners and the outline's soft edge); empty (min == max) when the panel is too small.
    Rect PanelInterior(const Rect& panel) const;
    // Fills the main window's background around the panel's inner part.
    void DrawWindowBackground(const Rect& window, const Rect& panel);
    void DrawRuler(const Rect& rect);
    // The whole history in a strip above the wave area: its envelope, the view as a frame that
    // drags, the selection and the gaps; a click centres the view there (overview.cpp).
    void DrawOverview(const Rect& rect);
    void DrawStatusBar(const Rect& rect);
    void DrawSettingsPopup();
    void DrawGrabRow(float fieldW, float buttonW);
    void DrawHistoryCost();
    void DrawSnapRow();
    void DrawFilesRow(float fieldW);
    void DrawStartAtLoginRow();
    // Starts the program with the user's session, or no longer (settings_popup.cpp); the setting
    // follows only what was done, and a failure is said with the system's reason.
    void SetStartAtLogin(bool on);
    void RefreshSources();  // settings_popup.cpp: asks the capture source for its endpoints

    // Frame <-> pixel mapping and mouse gestures (wave_view.cpp).
    double FramesPerPixel() const;
    float XOfFrame(long long f) const;
    // The same with FramesPerPixel() worked out once by the caller (the column loop's share).
    float XOfFrame(long long f, double fpp) const {
        // The quotient is narrowed to float before the subtraction, which is done in float:
        // every drawer and the mouse must agree on the same pixel.
        const float offset = static_cast<float>(static_cast<double>(view.end - f) / fpp);
        return waveRect.max.x - offset;
    }
    long long FrameOfX(float x) const;
    void HandleWaveMouse(const Rect& rect);

    // The view as a window on the history (view_window.cpp). The history's first frame; the
    // shortest window (16 points a sample at this width); zoom by `factor` (below 1 closer) keeping
    // `frame` at its place on screen; move by `frames`; the whole history; a new window, held to
    // the history and the zoom's limits. Live, a zoom changes "viewSeconds" and the window keeps
    // ending at the present. Wheel, middle button and keys over the wave area call these.
    int64_t HistoryStart() const { return headFrame - historyFrames; }
    int64_t ShortestView() const;
    void ZoomAround(int64_t frame, double factor);
    void PanBy(double frames);
    void ShowWholeHistory();
    void SetViewWindow(int64_t end, int64_t count);
    void HandleViewInput(const Rect& wave);
    // Left/Right: the edge last dragged (or the selection's start) by a point, Shift by a frame.
    void NudgeEdge(int direction, bool oneFrame);
    // The frame a dragged edge lands on: `frame`, or the nearest zero crossing within 1 ms when
    // the setting asks for it.
    int64_t SnapEdge(int64_t frame);
    // When `frame` played by the wall clock, as "11:56:03.120" (time nothing was recorded in, the
    // gaps, counted in); false before anything was recorded.
    bool PlayedAt(int64_t frame, char (&out)[32]) const;

    // Selection export and its completion (export.cpp). WriteSelectionFile writes the WAV (false,
    // with a toast when the write failed, when nothing was written); the other two hand it on.
    bool WriteSelectionFile(std::filesystem::path& file, std::string& lengthLabel);
    void ExportSelectionByDrag();
    void CopySelection();
    // Puts a file just written on the clipboard and says so (or that the clipboard was refused).
    void CopyWrittenFile(const std::filesystem::path& file, const std::string& lengthLabel);
    // Says how a copy of a whole file went: the clipboard took it (`taken`) or refused it.
    void SayCopied(const std::filesystem::path& file, const std::string& lengthLabel, bool taken);
    // Writes the frames [from, to) of a history snapshot as a new file in the save folder, in the
    // form the file options ask for, under the export's name rules; false (with the toast) when
    // nothing was written.
    bool WriteExportFile(HistorySnapshot& source, int64_t from, int64_t to, std::filesystem::path& file,
                         std::string& lengthLabel);
    // The selection's frames, cut to the view; false when there are none.
    bool SelectionSpan(int64_t& from, int64_t& to) const;
    // Makes the save folder, checks it has room for a file of `frames` frames in the form
    // `options` give (and that a WAV can hold them) and claims a new name there with the
    // format's extension (the file created, empty); false with the toast when nothing was created.
    bool ClaimExportFile(int64_t frames, const kelp_audio::ExportOptions& options, std::filesystem::path& file);
    // What a dragged file's outcome does: a toast, a remembered file, or a deleted file.
    void DragEnded(const std::string& path, const std::string& lengthLabel, platform::DragResult result);
    // "Cannot write <path>", with the system's reason when it gave one: a full disk, a read-only
    // folder and a save path that is a file must not read alike.
    static std::string CannotWrite(const std::filesystem::path& path, int error);
    // "1.50 s": a file's length as its messages give it.
    static std::string LengthLabel(int64_t frames, int sampleRate);
    // The bytes a folder has free for the user, or nothing when the system cannot tell.
    static std::optional<uint64_t> FreeSpaceOf(const std::filesystem::path& folder);

    // Files of a minute or more (long_export.cpp): written on the export's worker while frames
    // keep coming, handed out at once as still being written, finished from the frame.
    static bool IsLongExport(int64_t frames, int rate);
    // The long file being written and what follows once it is whole.
    struct LongExport {
        enum class Use { Drag, Copy, Grab };
        Use use = Use::Copy;
        std::filesystem::path file;
        std::string label;                               // the length and its notes
        bool clipboardTaken = false;                     // Copy, Grab: the clipboard took it
        std::optional<platform::DragResult> dragResult;  // Drag: an outcome that came first
        platform::GrabAnswer grabAnswer;                 // Grab: how its asker is answered
        std::string grabNote;                            // Grab: what the file is not
    };
    // Begins writing frames [from, to) of `source` for `use`; `note` follows the length in the
    // label. False (with the toast) when nothing was begun, also while another long file is written.
    bool StartLongExport(const HistorySnapshot& source, int64_t from, int64_t to, LongExport::Use use,
                         const std::string& note);
    // The selection written as a long file, handed to the drag or the clipboard at once.
    void DragLongSelection(int64_t from, int64_t to);
    void CopyLongSelection(int64_t from, int64_t to);
    // A long grab of frames [from, to) of `newest`: answered when the file is whole.
    platform::GrabOutcome GrabLong(const HistorySnapshot& newest, int64_t from, int64_t to, const std::string& note);
    // The outcome of a long file's drag, which may come before the file is whole.
    void LongDragEnded(const std::string& path, const std::string& lengthLabel, platform::DragResult result);
    bool LongExportRunning() const { return exportJob.Running(); }
    // Every frame: a long file's worker that has ended is collected and its file handed on.
    void PollLongExport();
    // Stops the long file under way and deletes it (`why` goes to a grab's asker); false when none.
    bool StopLongExport(const std::string& why);
    // ", across a gap of 12.3 s" (or ", across 3 gaps") when frames [from, to) meet across time
    // nothing was recorded in; empty otherwise.
    static std::string GapNote(const std::vector<RecordingGap>& gaps, int64_t from, int64_t to);

    // When the picture can next change by itself, seen right after a frame (frame_pace.cpp): the
    // shell draws no frame until then unless an event arrives. `redrawIn` is 0 while something
    // moves (a falling meter, a fading toast, a gesture or an open dialog), the seconds until a
    // timed change (the live scroll's next whole pixel, a held peak or a toast expiring), or
    // infinity when nothing changes by itself. `superviseIn` says when the capture's supervision is due next, even for a
    // window that shows nothing (minimised): a retry of a stopped source.
    struct Pace {
        double redrawIn;
        double superviseIn;
    };
    Pace NextChange() const;
    // Looked at while no frames are drawn; cheap, builds nothing. `picture`: sound worth showing
    // arrived or the capture changed; `capture`: the capture needs its supervision (it asks for a
    // restart, or a start or a run ended).
    struct Arrivals {
        bool picture = false;
        bool capture = false;
    };
    Arrivals ArrivedSinceFrame();
    // Whether interleaved stereo frames reach the meters' visible range (any thread).
    static bool ShowsOnMeters(const float* interleaved, std::size_t frames);

    // Hearing a span before taking it (audition.cpp). The span Enter plays: the selection, or
    // from the frame under the pointer to the view's end; paused only.
    bool AuditionSpan(int64_t& from, int64_t& to) const;
    // Whether the capture records what an audition plays (to the default output).
    bool AuditionRecorded() const;
    void StartAudition();
    void StopAudition();
    void SetAuditionLoop(bool loop);
    // Every frame: the audition's end or failure (a toast), and the mark of its span in the history.
    void PollAudition();
    // The frame being heard now; none while nothing plays.
    std::optional<int64_t> PlayheadFrame() const;

    // A grab from outside the window (grab.cpp): the ring's newest `seconds` (none: the setting),
    // paused or not, written like an export and put on the clipboard like Ctrl+C.
    platform::GrabOutcome GrabNewest(std::optional<double> seconds);
    // Sets the grab shortcut from the settings; a key another program holds is said once.
    void TakeGrabShortcut();

    Settings settings;
    std::unique_ptr<LoopbackCapture> capture;
    CaptureRing ring;
    // Everything older than the ring holds, compressed (its worker reads the ring: it goes first).
    HistoryStore history;
    LiveHistory liveHistory{ring, history};
    // The history frozen when the view paused; empty while live.
    std::shared_ptr<HistorySnapshot> frozen;
    // The first frame of the history at its rate (a new rate starts it anew): how much it holds.
    int64_t historyStart = 0;
    // The history's length in frames, as configured.
    int64_t historyFrames = 0;
    // When a live zoom's new "viewSeconds" is to be saved (UI time; 0: nothing to save).
    double viewSaveDue = 0.0;
    // Which selection edge the keys move: the one last dragged.
    DragMode lastEdge = DragMode::None;
    // The wall-clock time (system clock, seconds) the newest frame played: taken with each live
    // frame and as the view pauses; 0 until something was recorded.
    double headWall = 0.0;
    double lastRestartTime = -100.0;
    HistoryView view;
    int64_t headFrame = 0;
    bool paused = false;
    bool hasSelection = false;
    int64_t selStart = 0;
    int64_t selEnd = 0;
    DragMode dragMode = DragMode::None;
    ImVec2 pressPos = ImVec2(0.0f, 0.0f);
    Rect waveRect = {};
    float meterLevel[2] = {0.0f, 0.0f};
    // The level fell by itself in the last frame rather than being held up by the sound arriving:
    // a steady tone keeps a meter still, and the live frames then follow the scroll alone.
    bool meterFalling[2] = {false, false};
    float peakHold[2] = {0.0f, 0.0f};
    double peakHoldTime[2] = {0.0, 0.0};
    bool openSettingsRequested = false;
    std::vector<AudioEndpointInfo> endpoints;
    char folderEdit[1024] = {};
    std::string toastText;
    bool toastIsError = false;
    double toastTime = -100.0;
    // The toast has not been drawn yet: toastTime is set again when it first is (status_bar.cpp).
    bool toastUnseen = false;
    std::filesystem::path lastExportPath;
    float uiScale = 1.0f;
    ImFont* fonts[3] = {nullptr, nullptr, nullptr};

    // Whether a popup was open when this frame's popup drawing began: Escape that closes the
    // settings popup must not also clear the selection later in the same frame.
    bool popupOpenBeforePopups = false;
    // Whether the folder field was typed into since it was filled: Enter alone must not commit
    // the shortened text a long path shows in the field (Dear ImGui reports every Enter).
    bool folderEdited = false;
    // The grab shortcut's field in the settings popup, taken like the folder field: on Enter or
    // when left, only after an edit.
    char shortcutEdit[64] = {};
    bool shortcutEdited = false;
    // The settings dialog's rows as last drawn: they scroll when the window is too short for them.
    float settingsRowsHeight = 0.0f;
    // Whether the capture ran at the end of the last frame: a change without a frame wakes the loop.
    bool captureRanAtFrame = false;
    // Set while nothing on screen moves: the audio thread then wakes the loop for sound the meters
    // would show, rather than the loop looking for it.
    std::atomic<bool> wakeOnSound{false};
    // The statistics of the wave area's columns, kept as audio arrives (wave_area.cpp), and the
    // overview's, over the whole history.
    WaveColumns columns;
    WaveColumns overviewColumns;
    // The overview's frame being dragged: the pointer's offset from the view's middle, in frames.
    bool overviewDragging = false;
    double overviewGrab = 0.0;
    // The frames a zoomed-in view draws sample by sample (reused: a frame allocates nothing).
    std::vector<float> sampleScratch[2];
    // Where the renderer keeps a texture for the columns' pictures (the host's; the headless tests
    // leave it unset and see the columns as rectangles), and the wave area's and the overview's.
    WaveTextureHost* waveTextures = nullptr;
    ColumnPicture wavePicture;
    ColumnPicture overviewPicture;
    // The capture's DeviceName() and LastError() as of the last start's end, the only time they
    // change; the top bar reads these so that a frame allocates nothing. An application source is
    // the exception: it learns its name when the application's first stream shows up, so its name
    // is read again every quarter second (captureNameTime: UI time of the last read).
    std::string captureName;
    std::string captureError;
    double captureNameTime = 0.0;
    CaptureFailure captureFailure = CaptureFailure::None;
    // An application source's application plays now (read with its name, every quarter second).
    bool sourcePlaying = true;
    // This frame's recording state, and the steady-clock time (ns) the running capture started:
    // until its first block, a capture that delivers nothing is measured from there.
    RecordingState recording = RecordingState::Starting;
    int64_t runningSince = 0;
    // The gaps in the drawn history (the ring's, copied with the live view; ring.gaps.Added() as
    // of the copy).
    std::vector<RecordingGap> viewGaps;
    uint64_t viewGapsAdded = ~uint64_t{0};
    // A start goes on in the background (LoopbackCapture::IsStarting); PollCapture takes its
    // outcome when it ends.
    bool captureStarting = false;
    // While the settings popup is open its source list is refreshed every second (applications
    // come and go); endpointsTime is the UI time of the last request.
    double endpointsTime = 0.0;

    // The audition (audition.cpp): its backend, whether it loops ("L"), the span it plays while
    // on, and whether a loop has come round yet (before, the playhead stops at the end).
    std::unique_ptr<Audition> audition;
    bool auditionLoop = false;
    bool auditionOn = false;
    bool auditionLooped = false;
    int64_t auditionFrom = 0;
    int64_t auditionTo = 0;
    int64_t auditionStartHead = 0;  // the capture's newest frame when it started
    // Where the history holds what the audition played (an output device records it), and the
    // marks the drawing shows (reused: a frame allocates nothing).
    HistoryMarks auditionMarks;
    std::vector<MarkedSpan> marksDrawn;

    // The long file being written (long_export.cpp).
    ExportJob exportJob;
    LongExport longExport;
    // Called on the export's worker after each piece with the frames written (tests hold the
    // worker there); empty in the program.
    std::function<void(int64_t written)> exportPieceWritten;
    // Where the export asks how much room a folder has (tests put a small disk here).
    std::optional<uint64_t> (*freeSpaceOf)(const std::filesystem::path& folder) = &App::FreeSpaceOf;
};
