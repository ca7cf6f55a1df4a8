// Whether the window keeps painting while files are read, measured from outside on the X
// screen: a white picture pulses at full speed (every painted frame changes it) and one pixel of
// it is read every 0.2 ms; the gaps between its changes are the painted frames. Compared with
// the frame time before: the longest gap while a 4000 x 3000 PNG is cued elsewhere on the
// canvas, and while five saves are sent in a row. Then, with a FUSE mount whose lookups hang
// (tests/support/hung_fs.py): how long after a picture on it a record sent 0.3 s later is
// carried out, and how long after a quit the window and the listener are gone. Last, the same
// pulse on a stage whose standard error and output are pipes nobody reads (a stalled
// supervisor): the longest gap while 3,000 records arrive, each logged by the intake and again
// by the frame loop, then whether every line is there once the pipes are read.
// Usage: frame_gaps <path of lumra> <scratch folder> [<hung_fs.py>]   (needs an X display)

#include <SDL.h>
#include <SDL_image.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/stage/stage_process.h"
#include "event/encoder.h"
#include "tests/support/process.h"

namespace {

using namespace lumra;
using namespace lumra::bench;
using namespace std::chrono_literals;

bool writePicture(const std::string& path, int w, int h, bool photo) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
    if (!s) return false;
    std::mt19937 random(17);
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            uint8_t noise = photo ? static_cast<uint8_t>(random() & 15) : 0;
            row[3 * x] = photo ? static_cast<uint8_t>(x * 255 / w + noise) : 255;
            row[3 * x + 1] = photo ? static_cast<uint8_t>(y * 255 / h + noise) : 255;
            row[3 * x + 2] = photo ? static_cast<uint8_t>((x + y) * 255 / (w + h)) : 255;
        }
    }
    bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

int portOf(const std::string& bind) {
    return std::stoi(bind.substr(bind.rfind(':') + 1));
}

void send(const std::string& bind, const Event& event) {
    SendStream(portOf(bind), EncodeEvent(event).value());
}

bool listening(const std::string& bind) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(portOf(bind)));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string windowOf(pid_t pid) {
    test::RunResult found = test::Run({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid)});
    return found.out.substr(0, found.out.find('\n'));
}

// The times at which the pixel changed, read every 0.2 ms for `length`.
std::vector<Clock::time_point> watch(Display* display, Window window, Clock::duration length) {
    std::vector<Clock::time_point> changes;
    unsigned long last = ~0UL;
    auto end = Clock::now() + length;
    while (Clock::now() < end) {
        XImage* image = XGetImage(display, window, 50, 50, 1, 1, AllPlanes, ZPixmap);
        if (image != nullptr) {
            unsigned long pixel = XGetPixel(image, 0, 0);
            XDestroyImage(image);
            if (pixel != last) changes.push_back(Clock::now());
            last = pixel;
        }
        std::this_thread::sleep_for(200us);
    }
    return changes;
}

std::vector<double> gapsMs(const std::vector<Clock::time_point>& changes) {
    std::vector<double> gaps;
    for (size_t i = 1; i < changes.size(); ++i) gaps.push_back(Seconds(changes[i] - changes[i - 1]) * 1000);
    return gaps;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The window of stage `pid`, once it is mapped: none when it never is within 5 s.
std::optional<Window> awaitWindow(pid_t pid) {
    for (int tries = 0; tries < 100; ++tries) {
        std::string id = windowOf(pid);
        if (!id.empty()) return static_cast<Window>(std::stoul(id));
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// A black stage with the white picture `white` pulsing on it at full speed, under way.
void startPulse(const std::string& bind, const std::string& white) {
    Event clear;
    clear.Code = kCodeClear;
    clear.BgColor = "000000";
    send(bind, clear);
    Event pulse;
    pulse.Code = kCodePulse;
    pulse.ImageURI = white;
    pulse.DimSpeed = 255;
    pulse.Delay = 600;
    send(bind, pulse);
    std::this_thread::sleep_for(1s);
}

// A stage whose pipes are read only at its end: the longest gap while 3,000 records arrive.
void unreadPipes(const std::string& lumra, const std::string& white, Display* display) {
    std::string bind = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    test::Process stage({lumra, "--start", "--bind", bind});
    if (!stage.WaitForErr("Listening for commands")) return;
    // From here on nothing reads its standard error or output until it has quit.
    std::optional<Window> shown = awaitWindow(stage.Pid());
    if (!shown) return;
    Window window = *shown;
    startPulse(bind, white);
    double frame = median(gapsMs(watch(display, window, 2s)));

    // Each record is logged by the intake (an rm with a path it does not use: 180 bytes), and
    // carried out by the frame loop with a line of its
    // own: a small text tagged "flood" ("Using cached font ...") and then its rm ("Removed
    // "flood""), so that nothing piles up on the canvas; every 100th is a redraw, which speaks on
    // standard output.
    constexpr int kRecords = 3000;
    std::thread flood([&] {
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < kRecords; ++i) {
            Event record;
            record.Tag = "flood";
            if (i % 100 == 99) {
                record.Code = kCodeRedraw;
            } else if (i % 2 == 0) {
                record.Code = kCodeNone;
                record.Text = "n";
                record.FontSize = 10;
                record.X = 700;
                record.Y = 10;
            } else {
                record.Code = kCodeRm;
                record.ImageURI = "/flood/" + std::to_string(i) + "/" + std::string(150, 'p');
            }
            send(bind, record);
        }
    });
    std::vector<Clock::time_point> changes = watch(display, window, 4s);
    flood.join();
    double gap = longest(gapsMs(changes));
    std::printf("unread pipes, %d records: longest gap %.1f ms, %.2f x the frame (%.1f ms)\n",
                kRecords, gap, gap / frame, frame);
    Event quit;
    quit.Code = kCodeQuit;
    send(bind, quit);
    int status = stage.Wait(60s);
    size_t logged = 0;
    for (const std::string& line : stage.ErrLines())
        if (line.rfind("none ", 0) == 0 || line.rfind("rm ", 0) == 0 || line == " ") ++logged;
    size_t redraws = 0;
    for (size_t at = stage.Out().find("redraw"); at != std::string::npos;
         at = stage.Out().find("redraw", at + 1))
        ++redraws;
    std::printf("unread pipes: status %d once read, %zu of %d record lines, %zu of %d redraws\n",
                status, logged, kRecords, redraws, kRecords / 100);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: frame_gaps <lumra> <scratch folder> [<hung_fs.py>]\n");
        return 2;
    }
    const std::string lumra = argv[1], dir = argv[2];
    const std::string white = dir + "/white.png", photo = dir + "/photo.png";
    if (!writePicture(white, 100, 100, false) || !writePicture(photo, 4000, 3000, true)) return 1;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;

    std::string bind = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    auto stage = std::make_unique<Stage>(lumra, bind);
    if (!stage->WaitFor("Listening for commands")) return 1;
    std::optional<Window> shown = awaitWindow(stage->Pid());
    if (!shown) return 1;
    Window window = *shown;
    startPulse(bind, white);

    std::vector<double> before = gapsMs(watch(display, window, 2s));
    double frame = median(before);
    std::printf("frame time before (median of %zu gaps): %.1f ms, longest %.1f ms\n",
                before.size(), frame, longest(before));

    Event large;
    large.Code = kCodeNone;
    large.ImageURI = photo;
    large.X = 300;
    large.Y = 200;
    for (int round = 0; round < 3; ++round) {
        std::thread cue([&] {
            std::this_thread::sleep_for(300ms);
            send(bind, large);
        });
        double gap = longest(gapsMs(watch(display, window, 2s)));
        cue.join();
        std::printf("4000 x 3000 PNG cued: longest gap %.1f ms, %.2f x the frame\n", gap,
                    gap / frame);
    }
    for (int round = 0; round < 3; ++round) {
        std::thread saves([&] {
            std::this_thread::sleep_for(300ms);
            for (int i = 0; i < 5; ++i) {
                Event save;
                save.Code = kCodeSave;
                save.ImageURI = dir + "/save-" + std::to_string(round) + "-" + std::to_string(i) + ".png";
                send(bind, save);
            }
        });
        double gap = longest(gapsMs(watch(display, window, 2s)));
        saves.join();
        std::printf("five saves in a row: longest gap %.1f ms, %.2f x the frame\n", gap,
                    gap / frame);
    }

    if (argc > 3) {
        std::string mount = dir + "/mnt", release = dir + "/release";
        mkdir(mount.c_str(), 0755);
        test::Process fs({"/usr/bin/python3", argv[3], mount, release});
        for (int tries = 0; tries < 200; ++tries) {
            struct stat a {}, b {};
            if (stat(dir.c_str(), &a) == 0 && stat(mount.c_str(), &b) == 0 && a.st_dev != b.st_dev) break;
            std::this_thread::sleep_for(10ms);
        }
        Event hung;
        hung.Code = kCodeNone;
        hung.ImageURI = mount + "/hung.png";
        Event after;
        after.Code = kCodeNone;
        after.Text = "after";
        after.FontSize = 77;
        auto sent = Clock::now();
        send(bind, hung);
        std::thread late([&] {
            std::this_thread::sleep_for(300ms);
            send(bind, after);
        });
        std::vector<double> gaps = gapsMs(watch(display, window, 3s));
        late.join();
        auto done = stage->WaitFor("Caching font asset/font/FreeMono.ttf:77");
        if (done)
            std::printf("hung mount: the record sent 0.3 s after the hung picture carried out %.2f s after it\n",
                        Seconds(*done - sent));
        std::printf("hung mount: longest gap while held %.1f ms, %.2f x the frame\n", longest(gaps),
                    longest(gaps) / frame);
        Event hungAgain = hung;
        send(bind, hungAgain);
        std::this_thread::sleep_for(200ms);
        Event quit;
        quit.Code = kCodeQuit;
        auto quitSent = Clock::now();
        send(bind, quit);
        double windowGone = -1, portGone = -1;
        while (Clock::now() - quitSent < 10s && (windowGone < 0 || portGone < 0)) {
            if (portGone < 0 && !listening(bind)) portGone = Seconds(Clock::now() - quitSent);
            if (windowGone < 0 && windowOf(stage->Pid()).empty())
                windowGone = Seconds(Clock::now() - quitSent);
            std::this_thread::sleep_for(5ms);
        }
        std::printf("hung mount: quit to listener gone %.3f s, to window gone %.3f s\n", portGone,
                    windowGone);
        std::ofstream(release) << "go";
        fs.Kill();
        std::system(("fusermount3 -uz " + mount + " 2>/dev/null").c_str());
    } else {
        Event quit;
        quit.Code = kCodeQuit;
        send(bind, quit);
    }
    stage.reset();
    unreadPipes(lumra, white, display);
    XCloseDisplay(display);
    return 0;
}
