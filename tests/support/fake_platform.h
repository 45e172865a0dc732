// A recording double of the platform services. Tests script its answers and read what the
// portable code asked for. Reset() between tests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace fake_platform {

struct PendingDrag {
    std::filesystem::path path;
    std::function<void(platform::DragResult)> done;
    platform::FileState state = platform::FileState::Whole;
};

struct State {
    // Answers.
    std::vector<std::filesystem::path> fontFiles;       // UIFontFiles()
    bool hasFolderPicker = true;
    std::optional<std::filesystem::path> pickResult;    // PickFolder()
    // When set, DragFileOut answers at once with it; otherwise the drag waits in `drags`.
    std::optional<platform::DragResult> dragAnswersAtOnce;
    bool clipboardTakes = true;                          // CopyFileToClipboard()

    // Calls seen.
    std::vector<bool> alwaysOnTopCalls;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> pickInitials;
    std::vector<PendingDrag> drags;                     // every DragFileOut, in order
    std::vector<std::filesystem::path> copied;          // every CopyFileToClipboard, in order
    std::vector<platform::FileState> copiedStates;      // the state each of those was handed out in
    // Every FileWritten, in order: the file, and whether it is whole.
    std::vector<std::pair<std::filesystem::path, bool>> written;
    // The handler set with SetGrabHandler (empty when none): a test asks for grabs through it.
    std::function<platform::GrabOutcome(std::optional<double>)> grabHandler;
    // How often the handler chose to answer later (AnswerGrabLater), and those later answers, in
    // the order they came.
    int grabsAnsweredLater = 0;
    std::vector<platform::GrabOutcome> lateGrabAnswers;
    platform::ShortcutResult shortcutAnswer = platform::ShortcutResult::Active;  // SetGrabShortcut()
    std::vector<std::string> shortcuts;                  // every SetGrabShortcut, in order
    bool shortcutReachesEveryWindow = true;              // GrabShortcutReachesEveryWindow()
    std::string grabCommandProblem;                      // GrabCommandProblem()
    std::vector<std::string> notifications;              // every NotifyUnlessFocused, in order
    // SetStartAtLogin(): when set, the reason it fails with; the calls, in order.
    std::optional<std::string> startAtLoginRefusal;
    std::vector<bool> startAtLoginCalls;
};

State& Get();
void Reset();
// How often WakeUi was called since the last Reset (it may be called from any thread).
int Wakes();
// Completes drag i (exactly once) with `result`, as the platform would from its event handling.
void CompleteDrag(std::size_t i, platform::DragResult result);

}  // namespace fake_platform
