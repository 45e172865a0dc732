// The settings dialog driven like a user would: the device combo's labels and choices, the folder
// field and Browse, the buffer slider's live reconfiguration, the grab row, and closing with Escape
// or Done.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "app/duration_stops.h"
#include "tests/support/draw_fixture.h"

namespace {

class SettingsPopupTest : public DrawFixture {
protected:
    // A window tall enough for every row of the dialog, none scrolled away.
    inline static const ImVec2 kTall{1100, 1000};

    void Open() {
        app.openSettingsRequested = true;
        ui.Frame(app);
        ui.Frame(app);  // a window that fits its content is first shown in its second frame
        ASSERT_TRUE(WindowShown("Settings"));
    }
    // A text of the last frame, any window (the topmost when it shows more than once); fails the
    // test when it is missing.
    DrawnText Text(const std::string& text) {
        const auto texts = AllTexts();
        const DrawnText* found = nullptr;
        for (const DrawnText& t : texts)
            if (t.text == text) found = &t;
        EXPECT_NE(found, nullptr) << "missing \"" << text << "\" among:\n" << JoinTexts(texts);
        return found ? *found : DrawnText{};
    }
    bool Shows(const std::string& text) {
        const auto texts = AllTexts();
        return FindText(texts, text) != nullptr;
    }
    // A point inside the folder field: left of the Browse button on the same row.
    ImVec2 FolderField() {
        const DrawnText browse = Text("\uF07C  Browse");
        return ImVec2(browse.pos.x - 60, MiddleOf(browse).y);
    }
    // A point inside the grab shortcut's field: right of the grab slider on the same row.
    ImVec2 ShortcutField(const std::string& sliderText) {
        const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
        return ImVec2(w->ContentRegionRect.Max.x - 30, MiddleOf(Text(sliderText)).y);
    }
    // Where the buffer slider puts `seconds`: it runs over the duration stops from 2 s to an hour;
    // the frame spans the content width, an integer slider's grab is one value's share of it, and
    // its centre travels the rest.
    static float BufferSliderX(const ImGuiWindow* w, int seconds) {
        const int values = kDurationStopCount - 1;
        const int index = NearestDurationStop(seconds) - 1;
        const float sliderSz = w->ContentRegionRect.Max.x - w->ContentRegionRect.Min.x - 4;
        const float grab = std::max(sliderSz / static_cast<float>(values), ImGui::GetStyle().GrabMinSize);
        return w->ContentRegionRect.Min.x + 2 + grab / 2 + static_cast<float>(index) / static_cast<float>(values - 1) * (sliderSz - grab);
    }
    void Type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        ui.Frame(app);
    }
};

TEST_F(SettingsPopupTest, DeviceComboNamesTheDefaultAndMissingDevices) {
    Start();
    const std::vector<AudioEndpointInfo> two = {{"spk", "Speakers", true}, {"hp", "Headphones", false}};
    struct Case {
        const char* name;
        std::vector<AudioEndpointInfo> endpoints;
        const char* deviceId;
        const char* preview;
    };
    const Case cases[] = {
        {"following the default", two, "", "System default  (Speakers)"},
        {"a listed device", two, "hp", "Headphones"},
        {"a device that is gone", two, "gone", "Unavailable device"},
        {"no default output", {{"hp", "Headphones", false}}, "", "System default"},
        {"default without a name", {{"spk", "", true}}, "", "System default"},
        {"the last default counts", {{"a", "First", true}, {"b", "Second", true}}, "", "System default  (Second)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture->endpoints = c.endpoints;
        app.settings.deviceId = c.deviceId;
        Open();
        EXPECT_TRUE(Shows(c.preview)) << JoinTexts(AllTexts());
        ui.Tap(app, ImGuiKey_Escape);
        ASSERT_FALSE(WindowShown("Settings"));
    }
}

TEST_F(SettingsPopupTest, ChoosingSystemDefaultForAMissingDeviceClearsSavesAndRestarts) {
    Start();
    capture->endpoints = {{"spk", "Speakers", true}, {"hp", "Headphones", false}};
    app.settings.deviceId = "gone";
    Open();
    Click(MiddleOf(Text("Unavailable device")));
    ui.Frame(app);

    // The list: the default entry, then the devices in their order.
    const auto texts = AllTexts();
    std::vector<std::string> entries;
    for (const DrawnText& t : texts) {
        if (t.text == "System default  (Speakers)" || t.text == "Speakers" || t.text == "Headphones")
            entries.push_back(t.text);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"System default  (Speakers)", "Speakers", "Headphones"}));

    std::filesystem::remove(SettingsFile());
    const int starts = capture->startCalls;
    Click(MiddleOf(Text("System default  (Speakers)")));
    EXPECT_EQ(app.settings.deviceId, "");
    EXPECT_EQ(capture->startCalls, starts + 1);
    EXPECT_EQ(capture->lastDeviceId, "");
    const auto saved = SavedSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->deviceId, "");

    // Choosing the entry that is already selected changes nothing.
    ui.Frame(app);
    Click(MiddleOf(Text("System default  (Speakers)")));
    ui.Frame(app);
    Click(MiddleOf(Text("System default  (Speakers)")));
    EXPECT_EQ(capture->startCalls, starts + 1);
}

// Applications playing now follow the devices, marked, and are chosen like a device; the choice is
// stored and started again by the next run of the program. One that stops playing drops out of the
// list (refreshed every second while the dialog is open) but stays the named choice.
TEST_F(SettingsPopupTest, ApplicationsFollowTheDevicesAndAreChosenLikeOne) {
    Start();
    capture->endpoints = {{"spk", "Speakers", true},
                          {"app:firefox", "Firefox", false, true},
                          {"app:synth", "Synth", false, true}};
    capture->deviceName = "Firefox";
    app.settings.deviceId = "gone";
    Open();
    Click(MiddleOf(Text("Unavailable device")));
    ui.Frame(app);
    std::vector<std::string> entries;
    for (const DrawnText& t : AllTexts()) {
        if (t.text == "System default  (Speakers)" || t.text == "Speakers" || t.text.find("Firefox") != std::string::npos ||
            t.text.find("Synth") != std::string::npos)
            entries.push_back(t.text);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"System default  (Speakers)", "Speakers", "\uF2D0  Firefox",
                                                 "\uF2D0  Synth"}));
    // Devices and applications are told apart by a heading between them.
    EXPECT_GT(Text("Applications playing now").pos.y, Text("Speakers").pos.y);
    EXPECT_LT(Text("Applications playing now").pos.y, Text("\uF2D0  Firefox").pos.y);

    std::filesystem::remove(SettingsFile());
    Click(MiddleOf(Text("\uF2D0  Firefox")));
    EXPECT_EQ(app.settings.deviceId, "app:firefox");
    EXPECT_EQ(capture->lastDeviceId, "app:firefox");
    const auto saved = SavedSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->deviceId, "app:firefox");

    capture->endpoints.erase(capture->endpoints.begin() + 1);
    const int lists = capture->enumerateCalls;
    ui.Frames(app, 50);
    EXPECT_EQ(capture->enumerateCalls, lists) << "refreshed more than once a second";
    ui.Frames(app, 20);
    EXPECT_EQ(capture->enumerateCalls, lists + 1);
    EXPECT_TRUE(Shows("\uF2D0  Firefox")) << "an application that went quiet is no unavailable device";
    EXPECT_FALSE(Shows("Unavailable device"));
    ui.Tap(app, ImGuiKey_Escape);

    App again;
    StartHeadlessApp(ui, again);
    EXPECT_EQ(FakeCapture::last->lastDeviceId, "app:firefox");
    again.Shutdown();
}

// A choice stored under an application's id of before (its binary alone) is the entry of that
// binary: shown as chosen, not as a second, absent application, and choosing it starts nothing.
TEST_F(SettingsPopupTest, StoredApplicationIsTheListedEntryOfItsBinary) {
    Start();
    capture->endpoints = {{"spk", "Speakers", true}, {"app:pacat/paplay", "paplay", false, true}};
    app.settings.deviceId = "app:pacat";
    Open();
    const int starts = capture->startCalls;
    Click(MiddleOf(Text("\uF2D0  paplay")));  // the field shows the entry
    ui.Frame(app);
    EXPECT_FALSE(Shows("\uF2D0  pacat")) << "listed once";
    Click(MiddleOf(Text("\uF2D0  paplay")));  // the list's entry
    EXPECT_EQ(capture->startCalls, starts) << "already the choice";
    EXPECT_EQ(app.settings.deviceId, "app:pacat");
}

TEST_F(SettingsPopupTest, SliderReconfiguresTheRingWhileDraggingAndSavesOnRelease) {
    Start();
    ASSERT_TRUE(capture->DeliverConstant(0.25f, 0.25f, 1000));
    Open();
    std::filesystem::remove(SettingsFile());

    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    const float y = MiddleOf(Text("6 seconds")).y;
    auto xOf = [&](int v) { return BufferSliderX(w, v); };

    ui.MouseMove(ImVec2(xOf(6), y));
    ui.MouseButton(true);
    ui.Frame(app);
    EXPECT_EQ(app.settings.bufferSeconds, 6);
    for (int v : {5, 4, 3}) {
        SCOPED_TRACE(v);
        ui.MouseMove(ImVec2(xOf(v), y));
        ui.Frame(app);
        EXPECT_EQ(app.settings.bufferSeconds, v);
        EXPECT_EQ(app.ring.buffer.left.count, v * 48000) << "reconfigured in the frame the value changed";
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "not written while dragging";
    }
    ui.MouseButton(false);
    ui.Frame(app);
    const auto saved = SavedSettings();
    ASSERT_TRUE(saved.has_value()) << "written on release";
    EXPECT_EQ(saved->bufferSeconds, 3);
    ASSERT_EQ(app.view.count, 3 * 48000);
    EXPECT_EQ(ViewLane(app, 0).back(), 0.25f) << "the newest frames survive";
}

// The buffer slider runs from 2 s to an hour over steps a user thinks in, and the dialog says what
// the history costs now: how much of it is recorded yet, and the memory it takes.
TEST_F(SettingsPopupTest, BufferSliderReachesAnHourAndSaysWhatTheHistoryCosts) {
    Start(kTall);
    Open();
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    const float y = MiddleOf(Text("6 seconds")).y;
    auto cost = [&] {
        for (const DrawnText& t : AllTexts())
            if (t.text.rfind("Holds ", 0) == 0) return t.text;
        return std::string("<none>");
    };
    EXPECT_EQ(cost(), "Holds 0:00 in 2.3 MB") << "6 s at 48 kHz as float: 2.3 MB";
    ui.MouseMove(ImVec2(BufferSliderX(w, 6), y));
    ui.MouseButton(true);
    ui.Frame(app);
    for (const int v : {90, 600, 3600}) {
        SCOPED_TRACE(v);
        ui.MouseMove(ImVec2(BufferSliderX(w, v), y));
        ui.Frame(app);
        EXPECT_EQ(app.settings.bufferSeconds, v);
        EXPECT_EQ(app.ring.buffer.left.count, 20 * 48000) << "the newest 20 s as float, the rest compressed";
        EXPECT_EQ(app.historyFrames, v * 48000);
    }
    ui.Frame(app);
    EXPECT_EQ(app.view.count, 10 * 48000) << "the live view draws the newest 10 s of it";
    EXPECT_TRUE(Shows("1 hour"));
    ui.MouseButton(false);
    ui.Frame(app);
    ASSERT_TRUE(capture->DeliverConstant(0.25f, 0.25f, 2 * 48000 + 100));
    ui.Frame(app);
    EXPECT_EQ(cost(), "Holds 0:02 in 7.7 MB");
    ui.MouseMove(ImVec2(BufferSliderX(w, 3600), y));
    ui.MouseButton(true);
    ui.Frame(app);
    ui.MouseMove(ImVec2(BufferSliderX(w, 2) - 100, y));  // past the left end
    ui.Frame(app);
    ui.MouseButton(false);
    ui.Frame(app);
    EXPECT_EQ(app.settings.bufferSeconds, 2) << "no shorter than 2 s";
}

// Paused, the view keeps its moment, yet a new length shows at once, as the top bar says it: the
// ruler and the waveform span the new length, ending at the same frame, older frames silent.
TEST_F(SettingsPopupTest, LengthChangedWhilePausedShowsAtOnceAroundTheSameMoment) {
    Start();
    ASSERT_TRUE(capture->DeliverConstant(0.25f, 0.25f, 1000));
    ui.Frame(app);
    app.SetPaused(true);
    const int64_t head = app.headFrame;
    ASSERT_TRUE(capture->DeliverConstant(0.5f, 0.5f, 1000));  // after the pause: not in the view
    Open();
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    const float y = MiddleOf(Text("6 seconds")).y;
    auto xOf = [&](int v) { return BufferSliderX(w, v); };
    auto rulerLabels = [&] {
        std::vector<std::string> labels;
        for (const DrawnText& t : MainTexts(ImVec4(0, 380, 1100, 426))) labels.push_back(t.text);
        return labels;
    };
    ui.MouseMove(ImVec2(xOf(6), y));
    ui.MouseButton(true);
    ui.Frame(app);
    for (const int v : {3, 8}) {
        SCOPED_TRACE(v);
        ui.MouseMove(ImVec2(xOf(v), y));
        ui.Frame(app);
        ASSERT_EQ(app.settings.bufferSeconds, v);
        ui.Frame(app);
        EXPECT_TRUE(app.paused);
        EXPECT_EQ(app.headFrame, head) << "the same moment";
        ASSERT_EQ(app.view.count, v * 48000);
        EXPECT_EQ(ViewLane(app, 0).back(), 0.25f) << "the newest frames of the moment";
        EXPECT_EQ(ViewLane(app, 1).front(), 0.0f);
        const auto labels = rulerLabels();
        const std::string oldest = "-" + std::to_string(v) + " s";
        const std::string beyond = "-" + std::to_string(v + 1) + " s";
        EXPECT_NE(std::find(labels.begin(), labels.end(), oldest), labels.end()) << oldest;
        EXPECT_EQ(std::find(labels.begin(), labels.end(), beyond), labels.end()) << beyond;
    }
    ui.MouseButton(false);
    ui.Frame(app);
}

TEST_F(SettingsPopupTest, FolderFieldCommitsOnEnterOrWhenLeftAfterAnEdit) {
    Start();
    Open();
    const ImVec2 field = FolderField();
    const ImVec2 elsewhere = MiddleOf(Text("Save folder"));
    struct Case {
        const char* name;
        const char* typed;  // replaces the whole field; "" clears it
        bool enter;         // else the field is left by clicking elsewhere
    };
    const Case cases[] = {
        {"enter", "/tmp/new place", true},
        {"left after an edit", "/tmp/other", false},
        {"cleared", "", true},  // taken as typed: an empty folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(SettingsFile());
        Click(field);
        ui.Tap(app, ImGuiKey_A, true);
        if (*c.typed) {
            Type(c.typed);
        } else {
            ui.Tap(app, ImGuiKey_Backspace);
        }
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "nothing is taken while typing";
        if (c.enter) {
            ui.Tap(app, ImGuiKey_Enter);
        } else {
            Click(elsewhere);
        }
        EXPECT_EQ(app.settings.saveFolder, c.typed);
        const auto saved = SavedSettings();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->saveFolder, c.typed);
    }
}

TEST_F(SettingsPopupTest, BrowseTakesThePickedFolderOrSaysThatNoPickerExists) {
    Start();
    Open();
    const std::filesystem::path before = app.settings.saveFolder;
    struct Case {
        const char* name;
        bool hasPicker;
        std::optional<std::filesystem::path> picked;
        std::filesystem::path folder;  // afterwards
        bool saved;
        const char* toast;  // nullptr: none
    };
    const Case cases[] = {
        {"no picker installed", false, std::nullopt, before, false, "No folder picker found: install zenity or kdialog"},
        {"cancelled", true, std::nullopt, before, false, nullptr},
        {"chosen", true, std::filesystem::path("/tmp/chosen"), "/tmp/chosen", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::Get().hasFolderPicker = c.hasPicker;
        fake_platform::Get().pickResult = c.picked;
        fake_platform::Get().pickInitials.clear();
        app.toastText.clear();
        std::filesystem::remove(SettingsFile());
        Click(MiddleOf(Text("\uF07C  Browse")));

        EXPECT_EQ(fake_platform::Get().pickInitials.size(), c.hasPicker ? 1u : 0u);
        if (c.hasPicker) {
            EXPECT_EQ(fake_platform::Get().pickInitials[0], before);
        }
        EXPECT_EQ(app.settings.saveFolder, c.folder);
        EXPECT_STREQ(app.folderEdit, c.folder.c_str());
        EXPECT_EQ(std::filesystem::exists(SettingsFile()), c.saved);
        EXPECT_EQ(app.toastText, c.toast ? c.toast : "");
        if (c.toast) {
            EXPECT_TRUE(app.toastIsError);
        }
    }
}

TEST_F(SettingsPopupTest, EscapeClosesOnlyWhenNoFieldHasTheKeyboardAndDoneCloses) {
    Start();
    Open();
    Click(FolderField());
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_TRUE(WindowShown("Settings")) << "Escape while typing leaves the field, not the dialog";

    std::filesystem::remove(SettingsFile());
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(WindowShown("Settings"));
    EXPECT_TRUE(std::filesystem::exists(SettingsFile())) << "closing saves";

    Open();
    std::filesystem::remove(SettingsFile());
    Click(MiddleOf(Text("Done")));
    ui.Frame(app);
    EXPECT_FALSE(WindowShown("Settings"));
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
}

// The Escape that closes the dialog is spent on it: it must not also clear the selection when the
// shortcuts run later in the same frame.
TEST_F(SettingsPopupTest, EscapeThatClosesTheDialogKeepsTheSelection) {
    Start();
    capture->DeliverConstant(0.2f, 0.2f, 4800);
    ui.Frame(app);
    app.SelectAll();
    ASSERT_TRUE(app.hasSelection);
    Open();
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(WindowShown("Settings"));
    EXPECT_TRUE(app.hasSelection);
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(app.hasSelection) << "the next Escape clears it";
}

TEST_F(SettingsPopupTest, LongSavedFolderIsCutInTheFieldAndKeptUntilEdited) {
    Start();
    // 1100 bytes with a two-byte character straddling the 1023-byte limit.
    std::string folder = "/" + std::string(1021, 'a') + "\u00E9" + std::string(77, 'b');
    app.settings.saveFolder = folder;
    Open();
    EXPECT_EQ(std::strlen(app.folderEdit), 1022u) << "cut before the character that does not fit";

    // Enter in the untouched field (Dear ImGui reports every Enter): nothing taken, nothing saved.
    std::filesystem::remove(SettingsFile());
    Click(FolderField());
    ui.Tap(app, ImGuiKey_Enter);
    ui.Frame(app);
    EXPECT_EQ(app.settings.saveFolder, folder) << "not replaced by the cut text without an edit";
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    ui.Tap(app, ImGuiKey_Escape);
    EXPECT_FALSE(WindowShown("Settings"));
    EXPECT_EQ(app.settings.saveFolder, folder);

    // An edit followed by Enter takes the field's text, cut as it is.
    Open();
    Click(FolderField());
    ui.Tap(app, ImGuiKey_End);
    Type("c");
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_EQ(app.settings.saveFolder, std::string(folder, 0, 1022) + "c");
}

// "Done" stays in view whatever the window's height: the rows scroll between the title and it when
// they do not fit (the default window), and nothing scrolls once the window is tall enough.
TEST_F(SettingsPopupTest, DoneStaysInViewAndTheRowsScrollOnlyWhenTheyDoNotFit) {
    fake_platform::Get().shortcutReachesEveryWindow = false;  // the tallest form, with the command hint
    const char* last = "bind the command \"wavepluck --grab\" to a key in the desktop's keyboard settings.";
    Start();
    Open();
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    ASSERT_NE(w, nullptr);
    // Whole (a text cut at the dialog's edge is not found), above "Done" and inside the dialog:
    // the rows' region ends above the footer's separator.
    auto inView = [&](const char* text) {
        if (!Shows(text)) return false;
        const DrawnText t = Text(text);
        return t.pos.y >= w->Pos.y && t.pos.y + ImGui::GetFontSize() <= Text("Done").pos.y - 10;
    };
    auto checkFrame = [&](float height) {
        EXPECT_EQ(w->ScrollMax.y, 0.0f) << "the dialog itself never scrolls";
        EXPECT_GE(w->Pos.y, 0.0f);
        EXPECT_LE(w->Pos.y + w->Size.y, height);
        EXPECT_LE(Text("Done").pos.y + ImGui::GetFontSize(), w->Pos.y + w->Size.y) << "Done in view";
    };

    checkFrame(460);
    EXPECT_TRUE(inView("Save folder"));
    EXPECT_FALSE(inView(last)) << "the default window is too short for every row";
    const float doneY = Text("Done").pos.y;
    ui.MouseMove(MiddleOf(Text("Capture device")));
    for (int i = 0; i < 10; ++i) {
        ImGui::GetIO().MouseWheel = -1.0f;
        ui.Frame(app);
    }
    for (const char* text : {"Grab from anywhere", "Saves the newest seconds as a WAV and copies it, whichever program is in front.",
                             "This desktop gives the key to this window only. To grab from every window,", last})
        EXPECT_TRUE(inView(text)) << text << ": scrolled into view, whole";
    EXPECT_EQ(Text("Done").pos.y, doneY) << "Done does not scroll";
    checkFrame(460);

    ui.SetDisplaySize(kTall);
    for (int i = 0; i < 3; ++i) ui.Frame(app);
    checkFrame(kTall.y);
    EXPECT_TRUE(inView(last));
    EXPECT_TRUE(inView("Save folder")) << "nothing scrolled away once all fits";
}

// The wheel scrolls the rows wherever the pointer is over the dialog: over its title, its margins
// and its footer too, not only over the rows themselves.
TEST_F(SettingsPopupTest, WheelAnywhereOverTheDialogScrollsItsRows) {
    Start();
    Open();
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    ASSERT_FALSE(w->DC.ChildWindows.empty());
    const ImGuiWindow* rows = w->DC.ChildWindows.back();
    ASSERT_GT(rows->ScrollMax.y, 0.0f) << "the default window is too short for every row";
    const ImVec2 places[] = {MiddleOf(Text("\uF1DE  Settings")), ImVec2(w->Pos.x + 8, w->Pos.y + w->Size.y / 2),
                             ImVec2(MiddleOf(Text("Done")).x - 200, MiddleOf(Text("Done")).y),
                             MiddleOf(Text("Capture device"))};
    for (const ImVec2 at : places) {
        SCOPED_TRACE(testing::Message() << at.x << ", " << at.y);
        ImGui::SetScrollY(const_cast<ImGuiWindow*>(rows), 0.0f);
        ui.MouseMove(at);
        ui.Frame(app);
        ImGui::GetIO().MouseWheel = -1.0f;
        ui.Frame(app);
        ui.Frame(app);
        EXPECT_GT(rows->Scroll.y, 0.0f);
    }
}

// A slider's value is written beside its knob, never under it, wherever the knob stands.
TEST_F(SettingsPopupTest, KnobNeverCoversItsValue) {
    Start(kTall);
    Open();
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    const ImDrawList* rows = w->DC.ChildWindows.back()->DrawList;
    const ImU32 knob = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    for (int v = 2; v <= 10; ++v) {
        SCOPED_TRACE(v);
        app.settings.bufferSeconds = v;
        app.settings.grabSeconds = 1;
        ui.Frame(app);
        const std::string label = std::to_string(v) + " seconds";
        const DrawnText value = Text(label);
        const float mid = MiddleOf(value).y;
        const std::optional<ImVec4> grab = ColourBounds(rows, knob, ImVec4(0, mid - 15, 2000, mid + 15));
        ASSERT_TRUE(grab.has_value());
        EXPECT_TRUE(value.pos.x + value.width <= grab->x || value.pos.x >= grab->z)
            << "text " << value.pos.x << " ... " << value.pos.x + value.width << ", knob " << grab->x << " ... " << grab->z;
    }
}

// The grab's length follows the slider up to the history kept, and is written on release; a
// setting above a shortened history shows the whole history until the slider moves.
TEST_F(SettingsPopupTest, GrabSecondsSliderRunsUpToTheBufferLength) {
    Start(kTall);
    app.settings.bufferSeconds = 6;
    app.settings.grabSeconds = 8;
    Open();
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    const DrawnText shown = Text("6 seconds");  // the buffer slider shows it too: take the lower one
    const auto texts = AllTexts();
    float y = shown.pos.y;
    for (const DrawnText& t : texts)
        if (t.text == "6 seconds") y = std::max(y, t.pos.y);
    EXPECT_EQ(app.settings.grabSeconds, 8) << "not changed by being shown";

    // The slider spans the field width (content width less the shortcut field and the spacing);
    // values 1..6 give six steps.
    const float fieldW = w->ContentRegionRect.Max.x - w->ContentRegionRect.Min.x - 96 - ImGui::GetStyle().ItemSpacing.x;
    const float sliderSz = fieldW - 4;
    const float grab = std::max(sliderSz / 6, ImGui::GetStyle().GrabMinSize);
    auto xOf = [&](int v) { return w->ContentRegionRect.Min.x + 2 + grab / 2 + (v - 1) / 5.0f * (sliderSz - grab); };
    std::filesystem::remove(SettingsFile());
    ui.MouseMove(ImVec2(xOf(6), y + ImGui::GetFontSize() / 2));
    ui.MouseButton(true);
    ui.Frame(app);
    for (int v : {4, 2}) {
        ui.MouseMove(ImVec2(xOf(v), y + ImGui::GetFontSize() / 2));
        ui.Frame(app);
        EXPECT_EQ(app.settings.grabSeconds, v);
        EXPECT_EQ(app.settings.bufferSeconds, 6) << "the buffer slider is not the one moved";
    }
    ui.MouseMove(ImVec2(w->ContentRegionRect.Max.x + 200, y + ImGui::GetFontSize() / 2));
    ui.Frame(app);
    EXPECT_EQ(app.settings.grabSeconds, 6) << "never past the history kept";
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "not written while dragging";
    ui.MouseButton(false);
    ui.Frame(app);
    const auto saved = SavedSettings();
    ASSERT_TRUE(saved.has_value()) << "written on release";
    EXPECT_EQ(saved->grabSeconds, 6);
}

// The shortcut field is taken like the folder field, and the key is asked for at once; a key the
// desktop refuses is said in the status bar; the field's own text is the setting as stored.
TEST_F(SettingsPopupTest, ShortcutFieldSetsTheKeyOnEnterAndSaysWhenItIsRefused) {
    struct Case {
        const char* name;
        const char* typed;  // "" clears the field: no shortcut
        platform::ShortcutResult answer;
        const char* toast;  // "" none
    };
    const Case cases[] = {
        {"a free key", "Ctrl+Shift+F9", platform::ShortcutResult::Active, ""},
        {"a key another program holds", "Ctrl+Alt+T", platform::ShortcutResult::Taken,
         "Shortcut Ctrl+Alt+T is taken by another program"},
        {"not a key", "Ctrl+Nope", platform::ShortcutResult::Invalid, "Shortcut \"Ctrl+Nope\" is not a key combination"},
        {"cleared", "", platform::ShortcutResult::Off, ""},
    };
    Start(kTall);
    Open();
    const std::string sliderText = std::to_string(app.settings.grabSeconds) + " seconds";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::Get().shortcutAnswer = c.answer;
        fake_platform::Get().shortcuts.clear();
        app.toastText.clear();
        std::filesystem::remove(SettingsFile());
        Click(ShortcutField(sliderText));
        ui.Tap(app, ImGuiKey_A, true);
        if (*c.typed) {
            Type(c.typed);
        } else {
            ui.Tap(app, ImGuiKey_Backspace);
        }
        EXPECT_TRUE(fake_platform::Get().shortcuts.empty()) << "nothing is taken while typing";
        ui.Tap(app, ImGuiKey_Enter);
        EXPECT_EQ(app.settings.grabShortcut, c.typed);
        EXPECT_EQ(fake_platform::Get().shortcuts, std::vector<std::string>{c.typed});
        EXPECT_EQ(app.toastText, c.toast);
        const auto saved = SavedSettings();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->grabShortcut, c.typed);
    }
    ui.Tap(app, ImGuiKey_Enter);
    EXPECT_EQ(fake_platform::Get().shortcuts.size(), 1u) << "Enter without an edit asks for nothing";
}

// The command to bind is offered only where the key cannot reach the program from other windows.
TEST_F(SettingsPopupTest, CommandHintOnlyWhereTheKeyStaysInTheWindow) {
    const char* hint = "bind the command \"wavepluck --grab\" to a key in the desktop's keyboard settings.";
    Start(kTall);
    Open();
    for (const bool reaches : {true, false, true}) {
        SCOPED_TRACE(reaches);
        fake_platform::Get().shortcutReachesEveryWindow = reaches;
        ui.Frames(app, 3);  // the dialog takes two frames to fit a row that comes or goes
        EXPECT_EQ(Shows(hint), !reaches);
    }
}

// Snapping is off until the box is ticked; the box is saved at once, and a drag then snaps.
TEST_F(SettingsPopupTest, SnapBoxTurnsSnappingOnAndIsSaved) {
    Start(kTall);
    EXPECT_FALSE(app.settings.snapToZeroCrossings);
    Open();
    Click(MiddleOf(Text("Snap edges to zero crossings")));
    EXPECT_TRUE(app.settings.snapToZeroCrossings);
    ASSERT_TRUE(SavedSettings().has_value());
    EXPECT_TRUE(SavedSettings()->snapToZeroCrossings);
    ui.Frame(app);
    Click(MiddleOf(Text("Snap edges to zero crossings")));
    EXPECT_FALSE(SavedSettings()->snapToZeroCrossings);
}

// The Files row: the format from its list, normalising by its box, the fade by its slider (0 to
// 100 ms, saved when let go); each saved as the file options, which the reading of the settings
// file gives back.
TEST_F(SettingsPopupTest, FilesRowSetsTheFormatNormalisingAndFadeAndSavesThem) {
    Start(kTall);
    Open();
    EXPECT_TRUE(Shows("No fade"));
    Click(MiddleOf(Text("WAV, 24-bit (as recorded)")));
    ui.Frame(app);
    Click(MiddleOf(Text("FLAC, 24-bit (lossless, smaller)")));
    EXPECT_EQ(app.settings.fileOptions.format, kelp_audio::FileFormat::Flac24);
    ASSERT_TRUE(SavedSettings().has_value());
    EXPECT_EQ(SavedSettings()->fileOptions.format, kelp_audio::FileFormat::Flac24);
    ui.Frame(app);
    EXPECT_TRUE(Shows("FLAC, 24-bit (lossless, smaller)")) << "the field names the choice";
    EXPECT_TRUE(Shows("Dragged and copied selections and grabs are written here as 24-bit FLAC files."));

    Click(MiddleOf(Text("Normalize")));
    EXPECT_TRUE(SavedSettings()->fileOptions.normalize);

    const DrawnText fade = Text("No fade");
    ui.MouseMove(MiddleOf(fade));
    ui.MouseButton(true);
    ui.Frame(app);
    ui.MouseMove(ImVec2(MiddleOf(fade).x + 2000, MiddleOf(fade).y));  // past the right end
    ui.Frame(app);
    EXPECT_EQ(app.settings.fileOptions.fadeMs, 100);
    EXPECT_EQ(SavedSettings()->fileOptions.fadeMs, 0) << "not written while dragging";
    ui.MouseButton(false);
    ui.Frame(app);
    ui.Frame(app);
    EXPECT_EQ(SavedSettings()->fileOptions.fadeMs, 100) << "written on release";
    EXPECT_TRUE(Shows("Fade in and out: 100 ms"));
}

// Starting with the session: the box sets the autostart entry through the platform and the setting
// follows what was done, written at once; a folder that cannot be written is said with its reason
// and leaves the box off.
TEST_F(SettingsPopupTest, StartAtLoginBoxSetsTheEntryAndStaysOffWhenItCannot) {
    Start(kTall);
    Open();
    const char* label = "Start when I log in";
    auto& platform = fake_platform::Get();

    Click(MiddleOf(Text(label)));
    EXPECT_EQ(platform.startAtLoginCalls, std::vector<bool>{true});
    EXPECT_TRUE(app.settings.startAtLogin);
    ASSERT_TRUE(SavedSettings().has_value());
    EXPECT_TRUE(SavedSettings()->startAtLogin);
    EXPECT_EQ(app.toastText, "");

    ui.Frame(app);
    Click(MiddleOf(Text(label)));
    EXPECT_EQ(platform.startAtLoginCalls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(app.settings.startAtLogin);
    EXPECT_FALSE(SavedSettings()->startAtLogin);

    platform.startAtLoginRefusal = "cannot create /home/ann/.config/autostart (Permission denied)";
    std::filesystem::remove(SettingsFile());
    ui.Frame(app);
    Click(MiddleOf(Text(label)));
    EXPECT_EQ(platform.startAtLoginCalls, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(app.settings.startAtLogin);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "nothing changed, nothing written";
    EXPECT_EQ(app.toastText,
              "Cannot start with the session: cannot create /home/ann/.config/autostart (Permission denied)");
    EXPECT_TRUE(app.toastIsError);
}

}  // namespace
