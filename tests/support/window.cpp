#include "tests/support/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <thread>

#include "tests/support/process.h"

namespace lumra::test {

std::optional<std::string> FindWindow(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        RunResult found = Run({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)});
        if (found.status == 0 && !found.out.empty())
            return found.out.substr(0, found.out.find('\n'));
        // The window is mapped shortly after the stage logs that it listens.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

bool PressKeys(const std::string& window, const std::string& keys) {
    // Sent to the window itself rather than typed into the focused one: other tests' stages
    // share the display and may take the focus at any moment.
    return Run({"/usr/bin/xdotool", "key", "--window", window, keys}).status == 0;
}

bool ResizeWindow(const std::string& window, int width, int height) {
    return Run({"/usr/bin/xdotool", "windowsize", window, std::to_string(width),
                std::to_string(height)})
               .status == 0;
}

bool RequestClose(const std::string& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window target = std::strtoul(window.c_str(), nullptr, 10);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

}  // namespace lumra::test
