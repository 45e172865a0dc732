// The recording platform double. The two standard folders are the real Linux ones (they depend on
// nothing but the environment, which the tests point at temporary folders).
#include "tests/support/fake_platform.h"

#include <atomic>
#include <stdexcept>

namespace fake_platform {

// Answers the platform calls from one State shared by the whole process: calls leave their
// arguments in its lists, and the results come from fields a test sets beforehand. Drags may stay
// pending there until CompleteDrag runs their callback. Nothing locks the State, so it belongs to
// one thread at a time; the wake count alone is atomic.
State& Get() {
    static State state;
    return state;
}

// Kept outside State because an atomic cannot be copied or moved, which would take away the
// assignment Reset relies on.
std::atomic<int> g_wakes{0};

void Reset() {
    // Assigns into the same object, so references from Get() stay valid; callbacks of drags still
    // pending are dropped without being called.
    Get() = State{};
    g_wakes = 0;
}

int Wakes() { return g_wakes; }

void CompleteDrag(std::size_t i, platform::DragResult result) {
    auto& drag = Get().drags.at(i);
    if (!drag.done) throw std::logic_error("drag completed twice");
    // Taken out and cleared before the call: `done` may start another drag, and the growing vector
    // would leave `drag` dangling.
    auto done = std::move(drag.done);
    drag.done = nullptr;
    done(result);
}

}  // namespace fake_platform

namespace platform {

bool HasFolderPicker() { return fake_platform::Get().hasFolderPicker; }

std::optional<std::filesystem::path> PickFolder(const std::filesystem::path& initial) {
    fake_platform::Get().pickInitials.push_back(initial);
    return fake_platform::Get().pickResult;
}

void RevealInFileBrowser(const std::filesystem::path& path) { fake_platform::Get().revealed.push_back(path); }

void SetAlwaysOnTop(bool on) { fake_platform::Get().alwaysOnTopCalls.push_back(on); }

std::vector<std::filesystem::path> UIFontFiles() { return fake_platform::Get().fontFiles; }

void DragFileOut(const std::filesystem::path& path, std::function<void(DragResult)> done, FileState fileState) {
    auto& state = fake_platform::Get();
    if (state.dragAnswersAtOnce) {
        // Stored with no callback, so CompleteDrag on this entry throws.
        state.drags.push_back({path, nullptr, fileState});
        if (done) done(*state.dragAnswersAtOnce);
        return;
    }
    state.drags.push_back({path, std::move(done), fileState});
}

void FileWritten(const std::filesystem::path& path, bool whole) { fake_platform::Get().written.emplace_back(path, whole); }

void SetGrabHandler(std::function<GrabOutcome(std::optional<double>)> handler) {
    fake_platform::Get().grabHandler = std::move(handler);
}

GrabAnswer AnswerGrabLater() {
    ++fake_platform::Get().grabsAnsweredLater;
    // Looks the State up when the answer comes, not when it was promised.
    return [](const GrabOutcome& outcome) { fake_platform::Get().lateGrabAnswers.push_back(outcome); };
}

void NotifyUnlessFocused(const std::string& summary) { fake_platform::Get().notifications.push_back(summary); }

ShortcutResult SetGrabShortcut(const std::string& shortcut) {
    auto& state = fake_platform::Get();
    state.shortcuts.push_back(shortcut);
    return shortcut.empty() ? ShortcutResult::Off : state.shortcutAnswer;
}

bool SetStartAtLogin(bool on, std::string& error) {
    auto& state = fake_platform::Get();
    state.startAtLoginCalls.push_back(on);
    // `error` is left untouched on success.
    if (state.startAtLoginRefusal) error = *state.startAtLoginRefusal;
    return !state.startAtLoginRefusal;
}

bool GrabShortcutReachesEveryWindow() { return fake_platform::Get().shortcutReachesEveryWindow; }

std::string GrabCommandProblem() { return fake_platform::Get().grabCommandProblem; }

void WakeUi() { ++fake_platform::g_wakes; }

bool CopyFileToClipboard(const std::filesystem::path& path, FileState fileState) {
    auto& state = fake_platform::Get();
    // Recorded even when the clipboard refuses; both lists share their indices.
    state.copied.push_back(path);
    state.copiedStates.push_back(fileState);
    return state.clipboardTakes;
}

}  // namespace platform
