#pragma once
// An X display of a test's own: Xvfb with a screen of the size the test asks for, and a window
// manager (openbox) on it. Bare Xvfb honours no full-screen request, and the suite's own display
// has one size only.

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/stage.h"

struct _XDisplay;  // Xlib's Display

namespace lumra::test {

// Where a window is on the screen and how large it is, as xwininfo reports it.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Whether a display of a test's own runs openbox, or is bare (a test brings its own manager).
enum class WindowManager { Openbox, Bare };

class OwnDisplay {
public:
    // Starts Xvfb on a free display number, then openbox (unless told otherwise), and waits
    // until openbox manages the display and answers map requests (it takes a probe window into
    // its care). Fails the test (and Ready() is false) when either cannot be started.
    OwnDisplay(int width, int height, WindowManager manager = WindowManager::Openbox);
    ~OwnDisplay();  // openbox first, then the server
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool Ready() const { return ready; }
    // ":N"
    const std::string& Name() const { return name; }
    // "DISPLAY=:N", to put in front of a command's environment.
    std::string Variable() const { return "DISPLAY=" + name; }

    // Runs `args` with this display in its environment.
    RunResult RunOn(std::vector<std::string> args);
    // The window that process `pid` shows, once it exists.
    std::optional<std::string> FindWindow(pid_t pid);
    std::optional<WindowGeometry> Geometry(const std::string& window);
    // Sends the key presses `keys` (xdotool's syntax) to the window.
    bool PressKeys(const std::string& window, const std::string& keys);
    // A picture of the whole screen (the root window), taken by ImageMagick's import.
    std::optional<Picture> Screenshot(const std::string& path);
    // Puts the mouse pointer at x, y of the screen.
    bool MovePointer(int x, int y);
    // Pixels of the mouse cursor the server shows now that are not fully transparent; none when
    // the server cannot say.
    std::optional<int> VisibleCursorPixels();

private:
    std::optional<Process> server;
    std::optional<Process> windowManager;
    std::string name;
    bool ready = false;
};

// A window manager of a test's own, for the requests that a real one may drop while it starts:
// it takes the display's map requests, drops the first `drop` of them and grants the rest.
// Configure requests are granted as asked.
class DroppingWindowManager {
public:
    // Fails the test (and Ready() is false) when it cannot become the display's manager.
    DroppingWindowManager(const std::string& display, int drop);
    ~DroppingWindowManager();
    DroppingWindowManager(const DroppingWindowManager&) = delete;
    DroppingWindowManager& operator=(const DroppingWindowManager&) = delete;

    bool Ready() const { return ready; }
    // Map requests received so far, dropped or granted.
    int MapRequests() const { return requests; }

private:
    void serve(int drop);

    _XDisplay* display = nullptr;
    std::atomic<bool> stop = false;
    std::atomic<int> requests = 0;
    bool ready = false;
    std::thread server;
};

}  // namespace lumra::test
