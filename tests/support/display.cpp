#include "tests/support/display.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <signal.h>

#include <regex>
#include <thread>

namespace lumra::test {
namespace {

// Whether a window manager that follows the EWMH (openbox does) has announced itself.
bool managed(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                 count == 1;
    if (data) XFree(data);
    XCloseDisplay(display);
    return found;
}

}  // namespace

OwnDisplay::OwnDisplay(int width, int height) {
    // -displayfd picks a free display number and writes it once the server accepts clients.
    // -noreset: the server would otherwise start afresh each time its last client leaves, as the
    // probes below do, and drop a window manager that connects at that moment.
    server.emplace(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
        std::to_string(width) + "x" + std::to_string(height) + "x24"});
    if (!server->WaitForOut("\n", std::chrono::seconds(20))) {
        ADD_FAILURE() << "Xvfb did not start:\n" << server->Err();
        return;
    }
    name = ":" + server->Out().substr(0, server->Out().find('\n'));
    windowManager.emplace(
        std::vector<std::string>{"/usr/bin/env", Variable(), "/usr/bin/openbox", "--sm-disable"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!managed(name)) {
        if (std::chrono::steady_clock::now() > deadline || !windowManager->Running()) {
            int status = windowManager->Wait(std::chrono::milliseconds(100));
            ADD_FAILURE() << "openbox did not manage " << name << " (status " << status << "):\n"
                          << windowManager->Err();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls the X server
    }
    ready = true;
}

OwnDisplay::~OwnDisplay() {
    // Asked to end rather than killed, so that the server removes its lock file and socket
    // before the display number is handed out again.
    for (std::optional<Process>* process : {&windowManager, &server}) {
        if (!*process) continue;
        if ((*process)->Running()) kill((*process)->Pid(), SIGTERM);
        (*process)->Wait(std::chrono::seconds(5));
        process->reset();
    }
}

RunResult OwnDisplay::RunOn(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", Variable()});
    return Run(args);
}

std::optional<std::string> OwnDisplay::FindWindow(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        RunResult found = RunOn({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)});
        if (found.status == 0 && !found.out.empty())
            return found.out.substr(0, found.out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polls the X server
    }
    return std::nullopt;
}

std::optional<WindowGeometry> OwnDisplay::Geometry(const std::string& window) {
    RunResult info = RunOn({"/usr/bin/xwininfo", "-id", window});
    if (info.status != 0) return std::nullopt;
    auto field = [&](const std::string& label) -> std::optional<int> {
        std::smatch match;
        if (!std::regex_search(info.out, match, std::regex(label + ": *(-?[0-9]+)")))
            return std::nullopt;
        return std::stoi(match[1]);
    };
    auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    auto width = field("Width"), height = field("Height");
    if (!x || !y || !width || !height) return std::nullopt;
    return WindowGeometry{*x, *y, *width, *height};
}

bool OwnDisplay::PressKeys(const std::string& window, const std::string& keys) {
    return RunOn({"/usr/bin/xdotool", "key", "--window", window, keys}).status == 0;
}

std::optional<Picture> OwnDisplay::Screenshot(const std::string& path) {
    RunResult taken = RunOn({"/usr/bin/import", "-window", "root", path});
    if (taken.status != 0) {
        ADD_FAILURE() << "import failed: " << taken.err;
        return std::nullopt;
    }
    return LoadPicture(path);
}

bool OwnDisplay::MovePointer(int x, int y) {
    return RunOn({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)}).status ==
           0;
}

std::optional<int> OwnDisplay::VisibleCursorPixels() {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return std::nullopt;
    std::optional<int> visible;
    int event, error;
    if (XFixesQueryExtension(display, &event, &error)) {
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) {
            visible = 0;
            // Each pixel is ARGB in an unsigned long, alpha in bits 24 to 31.
            for (int i = 0; i < cursor->width * cursor->height; ++i)
                if (((cursor->pixels[i] >> 24) & 0xff) != 0) ++*visible;
            XFree(cursor);
        }
    }
    XCloseDisplay(display);
    return visible;
}

}  // namespace lumra::test
