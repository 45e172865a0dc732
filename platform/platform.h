// The operating-system services the portable code calls. Linux definitions live in platform/linux/;
// tests link a recording double instead (tests/support/).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The per-user settings folder, created (with its parents) when missing; errors are ignored.
std::filesystem::path SettingsDirectory();
// The default folder for exported WAV files; not created here.
std::filesystem::path DefaultSaveDirectory();

// Whether PickFolder can show a picker at all on this machine.
bool HasFolderPicker();
// Lets the user choose a folder, starting at `initial` when it exists; no value on cancel.
std::optional<std::filesystem::path> PickFolder(const std::filesystem::path& initial);
// Shows an existing file selected in the file browser, or opens a folder (created when missing).
void RevealInFileBrowser(const std::filesystem::path& path);
// Keeps the main window above the others; nothing without a window.
void SetAlwaysOnTop(bool on);
// Font files for the interface, in order of preference: [0] regular text, [1] the large size.
std::vector<std::filesystem::path> UIFontFiles();

enum class DragResult { Dropped = 0, Cancelled = 1, Unavailable = 2 };

// Whether a file handed to the drag or the clipboard is whole yet. A long file is handed out as
// soon as it is begun (the drag must start while the button is held, the clipboard is taken while
// the window has the focus) and is written meanwhile: no reader is handed its name before
// FileWritten says it is whole.
enum class FileState { Whole, Writing };

// Hands an existing file to drag-and-drop while the left button is held. `done` is called exactly
// once on the UI thread (possibly before this returns), unless the program quits first. A file
// still Writing: drop targets that ask for it wait, and a drag released over a target meanwhile
// drops once the file is whole.
void DragFileOut(const std::filesystem::path& path, std::function<void(DragResult)> done,
                 FileState state = FileState::Whole);

// Puts an existing file on the system clipboard as a copied file, for pasting into a file manager
// or an editor. The program serves it from its loop until another program takes the clipboard or
// the program quits. False, with nothing on the clipboard, when it cannot be taken. A file still
// Writing: pastes wait until it is whole.
bool CopyFileToClipboard(const std::filesystem::path& path, FileState state = FileState::Whole);

// UI thread. The file handed out as Writing (by either of the two above) is whole now (`whole`):
// the waiting readers get it. Or it never will be (the write failed or was stopped, the file is
// gone): its drag ends as Cancelled and the clipboard gives it up. Nothing for another path.
void FileWritten(const std::filesystem::path& path, bool whole);

// A grab asked for from outside the window (the `wavepluck --grab` command): what it wrote.
struct GrabOutcome {
    bool ok = false;
    std::filesystem::path file;  // when ok
    std::string message;         // when not: why, in the program's own words
    // When ok: what the file is not, which the asker should know ("6.00 s of 99 asked", "ending
    // 12 s ago: no sound arrived since"); empty when it is just what was asked for.
    std::string note;
};
// Who answers grabs asked for from outside the window: called on the UI thread between frames
// with the seconds asked for (none: the user's setting). An empty function stops the answers.
void SetGrabHandler(std::function<GrabOutcome(std::optional<double> seconds)> handler);
// How a grab answered later reaches its asker; call it once, on the UI thread.
using GrabAnswer = std::function<void(const GrabOutcome& outcome)>;
// Called by the grab handler when its file takes a while (a long one is written off the UI
// thread): the grab is answered later, through what this returns, and the outcome the handler
// returns goes unsent. The asker is told meanwhile that the instance is still writing. A grab
// nobody waits for (the shortcut's), or a call outside the handler, gets an answer that goes
// nowhere.
GrabAnswer AnswerGrabLater();
// Why the `wavepluck --grab` command (and a second start) cannot reach this running program, in
// one line (the unusable folder or path); empty when they can, and in a run that is not meant to
// answer them (a screenshot run).
std::string GrabCommandProblem();

// Tells the desktop (a notification) when the main window does not have the focus, where the
// status bar would go unseen; nothing otherwise, and nothing where the desktop shows none.
void NotifyUnlessFocused(const std::string& summary);

// Ends the loop's wait between frames, from any thread (the audio thread calls it when sound
// arrives at a window that draws nothing). Never blocks.
void WakeUi();

// Starting with the user's session: on, the desktop starts the program at login in the
// background (recording, its window minimised); off, it no longer does. False with the system's
// reason in `error` when that could not be set; nothing changed then.
bool SetStartAtLogin(bool on, std::string& error);

// The key combination that asks for a grab from anywhere, as the user writes it ("Ctrl+Alt+G");
// empty turns it off. A press calls the grab handler with no seconds (the user's setting).
enum class ShortcutResult {
    Off,          // none set
    Active,       // the key now grabs, whichever window has the focus
    Taken,        // another program holds that key
    Invalid,      // not a key combination
    Unavailable,  // this desktop offers no way to listen for a key
};
ShortcutResult SetGrabShortcut(const std::string& shortcut);
// Whether the shortcut set last reaches the program whichever window has the focus. Where it does
// not (a desktop that passes keys only to the focused window and offers no other way), the user
// binds the grab command to a key in the desktop's own settings instead.
bool GrabShortcutReachesEveryWindow();

}  // namespace platform
