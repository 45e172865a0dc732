// What the Linux shell hands to the platform services and what it must call every loop turn.
// Only the shell and platform/linux/ include this.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

struct GLFWwindow;

namespace platform_linux {

// The main window, set by the shell after creating it and before App::Init; null until then.
void SetMainWindow(GLFWwindow* window);
GLFWwindow* MainWindow();

// Waits until the window, a grab request, the shortcut, the clipboard or the notifications have
// something to handle, or until `deadline`. True when a service's traffic (or its own timeout)
// ended the wait: the pumps handle it. False at the deadline or for the window's traffic, which
// glfwPollEvents hands to the callbacks.
bool WaitForWork(std::chrono::steady_clock::time_point deadline);

// The drag-out's and the clipboard's X11 traffic: call once per loop turn, also while a frame is
// being built by code that waits (the folder picker). Never blocks.
void PumpDragOut();
// True while a drag is pending or under way: the loop must not sleep in glfwWaitEvents then.
bool DragOutBusy();
// At exit: a pending or active drag is dropped without calling its completion, and the clipboard
// is given up.
void ShutdownDragOut();

// The grab shortcut's key presses: once per loop turn, between frames (a press asks the app for a
// grab). At exit the key is let go.
void PumpShortcut();
void ShutdownShortcut();

// Desktop notifications' bus traffic: once per loop turn (never waits); at exit the bus is closed.
void PumpNotifications();
void ShutdownNotifications();

// The clipboard's halves of the two above (clipboard.cpp); PumpDragOut and ShutdownDragOut call them.
void PumpClipboard();
void ShutdownClipboard();
// The clipboard's half of platform::FileWritten: `absoluteFile` is whole now, or never will be.
void ClipboardFileWritten(const std::filesystem::path& absoluteFile, bool whole);

// The text fields' clipboard (GLFW's own read waits without end for an answer, which never comes
// when the owner is this program and only this thread answers). A text copied in a field is put on
// CLIPBOARD as plain text. A paste gets what we offer while we own CLIPBOARD (a copied file's path),
// else another owner's text, waited for half a second at most; empty when there is none. UI thread.
bool CopyTextToClipboard(const std::string& utf8);
std::string ClipboardText();

}  // namespace platform_linux
