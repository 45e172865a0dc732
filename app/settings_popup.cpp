// The settings dialog: save folder, capture device, buffer length, the grab from anywhere and
// starting with the session. Every change takes effect and is written to the settings file when it
// is made; closing discards nothing.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui_internal.h>

#include "app/app.h"
#include "app/duration_stops.h"
#include "app/imgui_compat.h"
#include "app/palette.h"
#include "capture/app_source.h"
#include "platform/platform.h"

namespace {

// Copies text into the folder field's buffer, cut to fit with its terminator. The cut falls on a
// UTF-8 character start, so the field never holds half a character.
template <size_t Size>
void CopyToField(char (&field)[Size], const std::string& text) {
    size_t n = std::min(text.size(), Size - 1);
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void Gap(float s) { ImGui::Dummy(ImVec2(0.0f, 4.0f * s)); }

// An application is marked by a window glyph before its name; devices keep their plain names.
constexpr const char* kApplicationMark = "\uF2D0  ";

std::string SourceLabel(const AudioEndpointInfo& e) {
    return e.isApplication ? kApplicationMark + e.name : e.name;
}

// The preview for a saved application that is not in the list (it plays nothing now): the name
// the capture knows it by, else its id's name. Empty for a device id.
std::string AbsentApplicationLabel(const std::string& deviceId, const std::string& captureName) {
    if (!IsApplicationId(deviceId)) return "";
    return kApplicationMark + (captureName.empty() ? ApplicationIdName(deviceId) : captureName);
}

// An integer slider whose value is written beside its knob, never under it (the library centres
// the value, and a wide knob then covers it: "6 secon"). The knob's place is worked out as the
// library places it: one value's share of the frame wide (at least GrabMinSize), 2 points in from
// each end. True while the value changes, as SliderInt.
bool SliderWithValue(const char* id, int* v, int lo, int hi, const char* text) {
    const bool changed = ImGui::SliderInt(id, v, lo, hi, "", ImGuiSliderFlags_AlwaysClamp);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    constexpr float kGrabPadding = 2.0f;
    const float sliderSz = max.x - min.x - 2.0f * kGrabPadding;
    const float grabSz = std::min(std::max(sliderSz / static_cast<float>(hi - lo + 1), style.GrabMinSize), sliderSz);
    const float t = hi > lo ? static_cast<float>(std::clamp(*v, lo, hi) - lo) / static_cast<float>(hi - lo) : 0.0f;
    const float grabMid = min.x + kGrabPadding + grabSz / 2.0f + t * (sliderSz - grabSz);

    const ImVec2 ts = ImGui::CalcTextSize(text);
    // On the side with more room, clear of the knob.
    const float x = grabMid > (min.x + max.x) / 2.0f ? std::min(min.x + style.FramePadding.x, grabMid - grabSz / 2.0f - ts.x - 6.0f)
                                                   : std::max(max.x - style.FramePadding.x - ts.x, grabMid + grabSz / 2.0f + 6.0f);
    ImGui::GetWindowDrawList()->AddText(ImVec2(x, (min.y + max.y - ts.y) / 2.0f), ImGui::GetColorU32(ImGuiCol_Text), text);
    return changed;
}

void Hint(ImFont* small, const char* text) {
    ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::ToVec4(palette::kTextDim));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

// The list of sources shown, asked for when the popup opens, on Refresh and once a second while it
// is open. The capture answers on a later frame (a server may be slow, or stopped): the combo shows
// the last list it has meanwhile, and no frame waits for the new one.
void App::RefreshSources() {
    capture->RequestEndpoints();
    endpointsTime = ImGui::GetTime();
}

void App::DrawSettingsPopup() {
    constexpr ImU32 kDone = palette::kAccent;
    constexpr ImU32 kDoneHovered = IM_COL32(125, 211, 252, 255);
    constexpr ImU32 kDonePressed = IM_COL32(14, 165, 233, 255);
    constexpr ImU32 kDoneLabel = IM_COL32(6, 18, 28, 255);

    const float s = uiScale;

    // Opening, in the frame the top bar asked for it.
    if (openSettingsRequested) {
        openSettingsRequested = false;
        RefreshSources();
        CopyToField(folderEdit, settings.saveFolder.native());
        folderEdited = false;
        CopyToField(shortcutEdit, settings.grabShortcut);
        shortcutEdited = false;
        ImGui::OpenPopup("Settings");
    }

    // Centred when it appears; as wide as fits, as tall as its content.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::min(viewport->WorkSize.x - 40.0f * s, 560.0f * s), 0.0f));
    const ImVec2 padding(22.0f * s, 18.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    const bool open = ImGui::BeginPopupModal(
        "Settings", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    if (!open) return;

    const ImGuiStyle& style = ImGui::GetStyle();
    const float buttonW = 96.0f * s;
    ImFont* small = fonts[1];

    // Title.
    ImGui::PushFont(fonts[2]);
    ImGui::TextUnformatted("\uF1DE  Settings");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
    Gap(s);

    // The rows scroll, between the title and "Done", when the window is too short for all of them:
    // "Done" stays in view. Their height is last frame's; before it is known they take all the
    // room, which is exact in a short window (the dialog is first shown in its second frame).
    const float footerHeight = 14.0f * s + 1.0f + ImGui::GetFrameHeight() + 4.0f * style.ItemSpacing.y + padding.y;
    const float roomForRows =
        viewport->WorkSize.y - 2.0f * style.DisplaySafeAreaPadding.y - ImGui::GetCursorPosY() - footerHeight;
    const float rowsHeight = settingsRowsHeight > 0.0f ? std::min(settingsRowsHeight, roomForRows) : roomForRows;
    ImGui::BeginChild("##rows", ImVec2(0.0f, std::max(ImGui::GetFrameHeight(), rowsHeight)));
    ImGuiWindow* rows = ImGui::GetCurrentWindow();
    const float fieldW = ImGui::GetContentRegionAvail().x - buttonW - style.ItemSpacing.x;

    // Save folder: taken as typed (no check that it exists; empty is allowed) on Enter or when the
    // field is left, in both cases only after an edit.
    ImGui::TextUnformatted("Save folder");
    // The files' kind as the Files row below has chosen it.
    static constexpr const char* kWrittenAs[] = {
        "Dragged and copied selections and grabs are written here as 24-bit WAV files.",
        "Dragged and copied selections and grabs are written here as 16-bit WAV files.",
        "Dragged and copied selections and grabs are written here as 32-bit float WAV files.",
        "Dragged and copied selections and grabs are written here as 24-bit FLAC files.",
    };
    Hint(small, kWrittenAs[static_cast<int>(settings.fileOptions.format)]);
    ImGui::SetNextItemWidth(fieldW);
    const bool entered =
        ImGui::InputText("##folder", folderEdit, sizeof folderEdit, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited()) folderEdited = true;
    if ((entered && folderEdited) || ImGui::IsItemDeactivatedAfterEdit()) {
        settings.saveFolder = folderEdit;
        folderEdited = false;
        SaveSettings();
    }
    ImGui::SameLine();
    if (ImGui::Button("\uF07C  Browse", ImVec2(buttonW, 0.0f))) {
        if (!platform::HasFolderPicker()) {
            // Doing nothing would look like a broken button.
            ShowToast("No folder picker found: install zenity or kdialog", true);
        } else if (const auto chosen = platform::PickFolder(settings.saveFolder)) {
            settings.saveFolder = *chosen;
            CopyToField(folderEdit, chosen->native());
            folderEdited = false;
            SaveSettings();
        }
    }

    // Capture device.
    Gap(s);
    ImGui::TextUnformatted("Capture device");
    Hint(small, "An output device, or one application. \"System default\" follows the system when you switch outputs.");
    capture->TakeEndpoints(endpoints);
    std::string defaultLabel = "System default";
    const AudioEndpointInfo* systemDefault = nullptr;
    const AudioEndpointInfo* saved = nullptr;
    for (const AudioEndpointInfo& e : endpoints) {
        if (e.isDefault) systemDefault = &e;
        if (SameSource(e.id, settings.deviceId)) saved = &e;
    }
    if (systemDefault && !systemDefault->name.empty()) defaultLabel += "  (" + systemDefault->name + ")";
    // A saved device that is not in the list is named as such rather than passed off as the default.
    const std::string savedLabel = saved ? SourceLabel(*saved) : "";
    // An application that plays nothing now is still what is recorded (silence until it plays).
    const std::string absentApp = saved ? "" : AbsentApplicationLabel(settings.deviceId, captureName);
    const char* preview = saved                       ? savedLabel.c_str()
                          : !absentApp.empty()        ? absentApp.c_str()
                          : settings.deviceId.empty() ? defaultLabel.c_str()
                                                      : "Unavailable device";
    ImGui::SetNextItemWidth(fieldW);
    if (ImGui::BeginCombo("##device", preview)) {
        if (ImGui::Selectable(defaultLabel.c_str(), settings.deviceId.empty()) && !settings.deviceId.empty()) {
            settings.deviceId.clear();
            SaveSettings();
            RestartCapture();
        }
        ImGui::Separator();
        bool inApplications = false;
        for (const AudioEndpointInfo& e : endpoints) {
            // The applications follow the devices under a heading of their own.
            if (e.isApplication && !inApplications) {
                if (&e != &endpoints.front()) ImGui::Separator();
                ImGui::PushFont(small);
                ImGui::TextDisabled("Applications playing now");
                ImGui::PopFont();
            }
            inApplications = e.isApplication;
            ImGui::PushID(e.id.c_str());
            const bool selected = SameSource(e.id, settings.deviceId);
            if (ImGui::Selectable(SourceLabel(e).c_str(), selected) && !selected) {
                settings.deviceId = e.id;
                SaveSettings();
                RestartCapture();
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("\uF2F1  Refresh", ImVec2(buttonW, 0.0f))) RefreshSources();
    if (ImGui::GetTime() - endpointsTime >= 1.0) RefreshSources();

    // Buffer length: the ring follows the slider while it moves (keeping the newest frames); the
    // file is written once, when the slider is let go.
    Gap(s);
    ImGui::TextUnformatted("Buffer length");
    Hint(small, "How much of what played is kept, up to an hour: it is kept losslessly compressed.");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Over the stops, from 2 s: the setting changes only when the slider moves.
    int stop = std::max(1, NearestDurationStop(settings.bufferSeconds));
    char label[32];
    FormatDuration(label, settings.bufferSeconds);
    if (SliderWithValue("##buffer", &stop, 1, kDurationStopCount - 1, label)) {
        settings.bufferSeconds = kDurationStops[stop];
        ConfigureHistory(ring.sampleRate != 0 ? ring.sampleRate : 48000, static_cast<double>(settings.bufferSeconds));
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) SaveSettings();
    DrawHistoryCost();

    DrawSnapRow();
    DrawFilesRow(fieldW);
    DrawGrabRow(fieldW, buttonW);
    DrawStartAtLoginRow();
    settingsRowsHeight = ImGui::GetCursorPosY() - style.ItemSpacing.y;
    ImGui::EndChild();
    // The library scrolls only the window under the pointer: over the title, the margins or the
    // footer the wheel would do nothing. The rows are the one thing here that scrolls, so it goes
    // to them, by the library's own step.
    const float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0.0f && ImGui::IsWindowHovered() && rows->ScrollMax.y > 0.0f) {
        const float step = std::floor(std::min(5.0f * ImGui::GetFontSize(), rows->InnerRect.GetHeight() * 0.67f));
        ImGui::SetScrollY(rows, rows->Scroll.y - wheel * step);
    }

    // "Done", right-aligned on its own row (footerHeight above adds these up); Escape does the same unless a text field has the keys.
    ImGui::Dummy(ImVec2(0.0f, 10.0f * s));
    ImGui::Separator();
    Gap(s);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 110.0f * s);
    ImGui::PushStyleColor(ImGuiCol_Button, palette::ToVec4(kDone));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette::ToVec4(kDoneHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette::ToVec4(kDonePressed));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::ToVec4(kDoneLabel));
    const bool done = ImGui::Button("Done", ImVec2(110.0f * s, 0.0f));
    ImGui::PopStyleColor(4);
    if (done || (ImGui::IsKeyPressedRepeat(ImGuiKey_Escape) && !ImGui::GetIO().WantTextInput)) {
        SaveSettings();
        ImGui::CloseCurrentPopup();
    }

    ImGui::EndPopup();
}

// What the history costs now: how much of it is recorded yet, and the memory it takes (the ring's
// floats and the store's blocks).
void App::DrawHistoryCost() {
    int64_t total = 0;
    int64_t ringFrames = 0;
    int rate = 48000;
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        total = ring.totalFrames;
        ringFrames = ring.buffer.left.count;
        if (ring.sampleRate > 0) rate = ring.sampleRate;
    }
    const int64_t held = std::clamp<int64_t>(total - historyStart, 0, view.count);
    const int64_t seconds = held / rate;
    const double megabytes =
        static_cast<double>(ringFrames * 2 * static_cast<int64_t>(sizeof(float)) + static_cast<int64_t>(history.BytesHeld())) / 1e6;
    char text[96];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "Holds %lld:%02lld:%02lld in %.0f MB", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60), megabytes);
    else
        std::snprintf(text, sizeof text, "Holds %lld:%02lld in %.*f MB", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60), megabytes < 10.0 ? 1 : 0, megabytes);
    Hint(fonts[1], text);
}

// How long a grab from outside the window is (up to the history kept) and the key that asks for
// one. A key the desktop keeps from us is said by TakeGrabShortcut's toast; where the desktop can
// pass it only to our own window, the command is offered for the desktop's own key bindings.
void App::DrawGrabRow(float fieldW, float buttonW) {
    const float s = uiScale;
    Gap(s);
    ImGui::TextUnformatted("Grab from anywhere");
    char saves[112];
    std::snprintf(saves, sizeof saves, "Saves the newest seconds as a %s and copies it, whichever program is in front.",
                  kelp_audio::FileKind(settings.fileOptions.format));
    Hint(fonts[1], saves);
    // A grab never holds more than the history: a setting above it shows, and takes, the whole
    // history; the setting itself changes only when the slider is moved.
    const int32_t shown = std::min(settings.grabSeconds, settings.bufferSeconds);
    int last = 0;  // the longest stop within the history
    while (last + 1 < kDurationStopCount && kDurationStops[last + 1] <= settings.bufferSeconds) ++last;
    int stop = std::min(NearestDurationStop(shown), last);
    char label[32];
    FormatDuration(label, shown);
    ImGui::SetNextItemWidth(fieldW);
    if (SliderWithValue("##grabSeconds", &stop, 0, last, label))
        settings.grabSeconds = stop == last ? settings.bufferSeconds : kDurationStops[stop];
    if (ImGui::IsItemDeactivatedAfterEdit()) SaveSettings();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(buttonW);
    const bool entered = ImGui::InputTextWithHint("##grabShortcut", "No key", shortcutEdit, sizeof shortcutEdit,
                                                  ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited()) shortcutEdited = true;
    if ((entered && shortcutEdited) || ImGui::IsItemDeactivatedAfterEdit()) {
        settings.grabShortcut = shortcutEdit;
        shortcutEdited = false;
        SaveSettings();
        TakeGrabShortcut();
    }
    if (!platform::GrabShortcutReachesEveryWindow()) {
        Hint(fonts[1], "This desktop gives the key to this window only. To grab from every window,");
        Hint(fonts[1], "bind the command \"wavepluck --grab\" to a key in the desktop's keyboard settings.");
    }
}

// How a selection is written, for a drag, Ctrl+C and a grab alike: the format, a fade at both
// ends, normalising. Each change is saved at once (the fade when its slider is let go).
void App::DrawFilesRow(float fieldW) {
    using kelp_audio::FileFormat;
    struct Choice {
        FileFormat format;
        const char* label;
    };
    static constexpr Choice kChoices[] = {
        {FileFormat::Wav24, "WAV, 24-bit (as recorded)"},
        {FileFormat::Wav16, "WAV, 16-bit"},
        {FileFormat::Wav32f, "WAV, 32-bit float"},
        {FileFormat::Flac24, "FLAC, 24-bit (lossless, smaller)"},
    };
    kelp_audio::ExportOptions& options = settings.fileOptions;
    Gap(uiScale);
    ImGui::TextUnformatted("Files");
    Hint(fonts[1], "How a selection is written, dragged, copied or grabbed alike.");
    const char* current = kChoices[0].label;
    for (const Choice& c : kChoices)
        if (c.format == options.format) current = c.label;
    // The box shares the row with the list: the list takes what the box leaves.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float boxW = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Normalize").x;
    ImGui::SetNextItemWidth(fieldW - boxW - style.ItemSpacing.x);
    if (ImGui::BeginCombo("##fileFormat", current)) {
        for (const Choice& c : kChoices) {
            if (ImGui::Selectable(c.label, c.format == options.format) && c.format != options.format) {
                options.format = c.format;
                SaveSettings();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Checkbox("Normalize", &options.normalize)) SaveSettings();
    char fade[32];
    if (options.fadeMs > 0)
        std::snprintf(fade, sizeof fade, "Fade in and out: %d ms", static_cast<int>(options.fadeMs));
    else
        std::snprintf(fade, sizeof fade, "No fade");
    ImGui::SetNextItemWidth(fieldW);
    int ms = options.fadeMs;
    if (SliderWithValue("##fadeMs", &ms, 0, kelp_audio::ExportOptions::kMaxFadeMs, fade)) options.fadeMs = ms;
    if (ImGui::IsItemDeactivatedAfterEdit()) SaveSettings();
    Hint(fonts[1], "Normalize brings the peak to -1.0 dBFS; a fade rises and falls over its length at the ends.");
}

// Where a dragged selection edge lands: on the frame pointed at, or on the nearest zero crossing
// within 1 ms, so that a file starts and ends without a click.
void App::DrawSnapRow() {
    Gap(uiScale);
    if (ImGui::Checkbox("Snap edges to zero crossings", &settings.snapToZeroCrossings)) SaveSettings();
    Hint(fonts[1], "A dragged edge moves to the nearest zero crossing within 1 ms, so the file starts without a click.");
}

// Starting with the session: the desktop's autostart entry, written or removed at once.
void App::DrawStartAtLoginRow() {
    Gap(uiScale);
    bool on = settings.startAtLogin;
    if (ImGui::Checkbox("Start when I log in", &on)) SetStartAtLogin(on);
    Hint(fonts[1], "Records from the start of your session, with the window minimised.");
}

void App::SetStartAtLogin(bool on) {
    std::string why;
    if (!platform::SetStartAtLogin(on, why)) {
        ShowToast((on ? "Cannot start with the session: " : "Cannot stop starting with the session: ") + why, true);
        return;
    }
    settings.startAtLogin = on;
    SaveSettings();
}
