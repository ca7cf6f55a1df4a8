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

// Whether the window manager on `name` answers map requests: it has taken a probe window of
// ours into its care (set WM_STATE on it, which a manager does to the windows it manages). A
// manager that has only just announced itself may still be starting and drop a request, as
// openbox does, so the request is made again while it stays unanswered.
bool answersMapRequests(const std::string& name, std::chrono::steady_clock::time_point deadline) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom state = XInternAtom(display, "WM_STATE", False);
    bool taken = false;
    std::chrono::steady_clock::time_point asked{};
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(500)) {
            XMapWindow(display, probe);
            asked = std::chrono::steady_clock::now();
        }
        Atom type = None;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        taken = XGetWindowProperty(display, probe, state, 0, 2, False, AnyPropertyType, &type,
                                   &format, &count, &after, &data) == Success &&
                type != None;
        if (data) XFree(data);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return taken;
}

}  // namespace

OwnDisplay::OwnDisplay(int width, int height, WindowManager manager) {
    // -displayfd picks a free display number and writes it once the server accepts clients.
    // -noreset: the server would otherwise start afresh each time its last client leaves, as the
    // probes below do, and drop a window manager that connects at that moment.
    server.emplace(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
        std::to_string(width) + "x" + std::to_string(height) + "x24"});
    if (!server->WaitForOut("\n", Patient(std::chrono::seconds(20)))) {
        ADD_FAILURE() << "Xvfb did not start:\n" << server->Err();
        return;
    }
    name = ":" + server->Out().substr(0, server->Out().find('\n'));
    if (manager == WindowManager::Bare) {
        ready = true;
        return;
    }
    windowManager.emplace(
        std::vector<std::string>{"/usr/bin/env", Variable(), "/usr/bin/openbox", "--sm-disable"});
    auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(20));
    while (!managed(name)) {
        if (std::chrono::steady_clock::now() > deadline || !windowManager->Running()) {
            int status = windowManager->Wait(std::chrono::milliseconds(100));
            ADD_FAILURE() << "openbox did not manage " << name << " (status " << status << "):\n"
                          << windowManager->Err();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls the X server
    }
    // Announced is not yet running: the stage's window would meet a manager still starting.
    if (!answersMapRequests(name, deadline)) {
        ADD_FAILURE() << "openbox on " << name << " did not take a window in 20 s:\n"
                      << windowManager->Err();
        return;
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
    auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(15));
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

namespace {

// Set by the error handler when a request fails: another client redirects the root already.
std::atomic<bool> redirectRefused = false;

int noteRefusal(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) redirectRefused = true;
    return 0;
}

}  // namespace

DroppingWindowManager::DroppingWindowManager(const std::string& name, int drop) {
    display = XOpenDisplay(name.c_str());
    if (!display) {
        ADD_FAILURE() << "cannot open " << name;
        return;
    }
    redirectRefused = false;
    XErrorHandler previous = XSetErrorHandler(noteRefusal);
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (redirectRefused) {
        ADD_FAILURE() << "another window manager runs on " << name;
        return;
    }
    ready = true;
    server = std::thread([this, drop] { serve(drop); });
}

DroppingWindowManager::~DroppingWindowManager() {
    stop = true;
    if (server.joinable()) server.join();
    if (display) XCloseDisplay(display);
}

void DroppingWindowManager::serve(int drop) {
    while (!stop) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                if (requests++ >= drop) XMapWindow(display, event.xmaprequest.window);
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& asked = event.xconfigurerequest;
                XWindowChanges changes{
                    asked.x,     asked.y,     asked.width, asked.height, asked.border_width,
                    asked.above, asked.detail};
                XConfigureWindow(display, asked.window, static_cast<unsigned>(asked.value_mask),
                                 &changes);
            }
        }
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the X server
    }
}

}  // namespace lumra::test
