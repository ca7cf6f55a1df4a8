#pragma once
// Reaching a stage's window on the X display from outside: find it, press keys in it, ask it
// to close as a window manager's close button would.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/process.h"

namespace lumra::test {

// The id of the window that process `pid` shows, once it exists.
std::optional<std::string> FindWindow(
    pid_t pid, std::chrono::milliseconds timeout = Patient(std::chrono::seconds(15)));

// Sends the key presses `keys` (xdotool's syntax, e.g. "ctrl+q") to the window.
bool PressKeys(const std::string& window, const std::string& keys);

// Resizes the window (the X server sends the new size as a window manager would).
bool ResizeWindow(const std::string& window, int width, int height);

// Sends the WM_DELETE_WINDOW request that a window manager sends for its close button.
bool RequestClose(const std::string& window);

}  // namespace lumra::test
