// Several stages, one show, measured.
//
// fanout: one publisher and 50 subscribers of lumra/all/cue (libmosquitto clients, QoS 1, as the
// stages subscribe) on a mosquitto of the bench's own; for each of 200 GOs, the time from the
// publish to the first and to the last delivery.
//
// stages: three real stages, each on an Xvfb of its own, joined to that broker; a show on the
// first whose cues are all `@all -bgc COLOUR clear`; GOs sent to the first stage through the
// broker, and each screen's centre pixel read back from outside (XGetImage) until it shows the
// cue's colour: GO to each screen, and the spread between the first and the last screen.
//
// Usage: mqtt_bench <path of lumra> <scratch folder> [GOs for the stages, default 10]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumra::test::Process;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, so the caller's order is kept: for 200 values and p 0.99, 0.99 *
// 199 + 0.5 is 197.51, cut to index 197. With 10 values p 0.99 gives index 9, the worst itself.
// Needs at least one value.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%-44s median %7.2f ms  p99 %7.2f ms  worst %7.2f ms  (%zu)\n", what,
                percentile(values, 0.5), percentile(values, 0.99),
                *std::max_element(values.begin(), values.end()), values.size());
}

// Ends the process when neither folder has the program, so a caller can use the path unchecked.
std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/"})
        if (std::filesystem::exists(dir + name)) return dir + name;
    std::fprintf(stderr, "%s is missing: tools/install-deps --test installs it\n", name.c_str());
    std::exit(1);
}

struct Broker {
    int port = lumra::test::FreeLoopbackPort();
    // Optional because mosquitto can start only once the constructor has written its config, which
    // needs `port` first.
    std::optional<Process> process;

    explicit Broker(const std::string& dir) {
        const std::string config = dir + "/mosquitto.conf";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // mosquitto opens the file. Logging to stderr is what lets the wait below see the broker
        // come up.
        std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                              << "persistence false\nlog_dest stderr\nmax_queued_messages 10000\n";
        process.emplace(std::vector<std::string>{tool("mosquitto"), "-c", config});
        if (!process->WaitForErr("running")) std::exit(1);
    }
};

// Connects but runs no network loop: the caller starts it, after setting its callbacks. `user` is
// handed to those callbacks as it is, so it must outlive the client.
mosquitto* client(const std::string& id, int port, void* user) {
    mosquitto* m = mosquitto_new(id.c_str(), true, user);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Without Nagle's algorithm a small packet is not held back, which would otherwise show up in
    // the measured times.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect %s\n", id.c_str());
        std::exit(1);
    }
    return m;
}

// Written on a client's network thread and read by the main one, hence the atomics. GOs count from
// 0, so -1 means none yet.
struct Subscriber {
    std::atomic<int> last{-1};  // the newest GO it has received
    std::atomic<int64_t> at{0};  // when, steady clock nanoseconds
};

void fanout(const std::string& dir, int subscribers, int gos) {
    Broker broker(dir);
    std::vector<std::unique_ptr<Subscriber>> subs;
    std::vector<mosquitto*> clients;
    std::atomic<int> subscribed{0};
    for (int i = 0; i < subscribers; ++i) {
        subs.push_back(std::make_unique<Subscriber>());
        // The callback keeps this raw pointer; each Subscriber is allocated by itself, so it stays
        // put while `subs` grows.
        mosquitto* m = client("sub" + std::to_string(i), broker.port, subs.back().get());
        mosquitto_message_callback_set(m, [](mosquitto*, void* user, const mosquitto_message* msg) {
            auto* sub = static_cast<Subscriber*>(user);
            // The time goes in before the number: whoever sees `last` equal to the current GO then
            // reads the time belonging to it.
            sub->at = Clock::now().time_since_epoch().count();
            // Skips the seven characters of "-t GO  " (two blanks at its end), so "-t GO  12"
            // gives 12. The publisher's format below must keep that length.
            sub->last = std::atoi(static_cast<const char*>(msg->payload) + 7);
        });
        mosquitto_subscribe_callback_set(
            m, [](mosquitto*, void*, int, int, const int*) {});
        mosquitto_loop_start(m);
        mosquitto_subscribe(m, nullptr, "lumra/all/cue", 1);
        clients.push_back(m);
        (void)subscribed;
    }
    mosquitto* publisher = client("go", broker.port, nullptr);
    mosquitto_loop_start(publisher);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every subscription made

    std::vector<double> first, last;
    for (int go = 0; go < gos; ++go) {
        char payload[32];
        int length = std::snprintf(payload, sizeof payload, "-t GO  %d", go);
        Clock::time_point sent = Clock::now();
        mosquitto_publish(publisher, nullptr, "lumra/all/cue", length, payload, 1, false);
        Clock::time_point deadline = sent + std::chrono::seconds(5);
        // The next GO is published only after this wait, so `last` can be compared for equality.
        // The 50 microsecond sleep does not blur the results: the times were taken in the
        // callbacks.
        while (Clock::now() < deadline &&
               !std::all_of(subs.begin(), subs.end(), [&](const auto& s) { return s->last == go; }))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        int64_t lo = INT64_MAX, hi = 0;
        for (const auto& s : subs) {
            // A subscriber that has not received this GO in five seconds still holds an older
            // time, which must not count.
            if (s->last != go) continue;
            lo = std::min<int64_t>(lo, s->at);
            hi = std::max<int64_t>(hi, s->at);
        }
        // `lo` is a tick count since the steady clock's epoch, so `sent` is brought to the same
        // form before subtracting: 5,001,200,000 ns less 5,000,000,000 ns is 1.2 ms.
        first.push_back(millis(Clock::duration(lo) - sent.time_since_epoch()));
        last.push_back(millis(Clock::duration(hi) - sent.time_since_epoch()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("fan-out to %d subscribers, %d GOs:\n", subscribers, gos);
    report("  GO to the first delivery", first);
    report("  GO to the last delivery", last);
    for (mosquitto* m : clients) {
        // Disconnecting first lets the network thread finish, since an unforced loop_stop waits
        // for it. Only then is the client destroyed, and `subs` outlives them all.
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    mosquitto_disconnect(publisher);
    mosquitto_loop_stop(publisher, false);
    mosquitto_destroy(publisher);
}

// An Xvfb of its own and the stage window's centre read back from outside.
struct Screen {
    std::optional<Process> xvfb;
    std::string name;
    Display* display = nullptr;
    Window window = 0;

    Screen() {
        // With -displayfd 1 Xvfb picks a free display number itself and writes it to its standard
        // output. The newline waited for below shows that the number is complete: "99\n" becomes
        // ":99".
        xvfb.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                              "1024x768x24", "-nolisten", "tcp"});
        if (!xvfb->WaitForOut("\n")) std::exit(1);
        name = ":" + xvfb->Out().substr(0, xvfb->Out().find('\n'));
        display = XOpenDisplay(name.c_str());
    }
    // The stage's window: the mapped child of the root that is 800 wide.
    bool find() {
        Window root = DefaultRootWindow(display), parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, root, &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                a.width == 800)
                window = children[i];
        }
        if (children) XFree(children);
        return window != 0;
    }
    unsigned long centre() {
        // One pixel is enough, as a cue here fills the stage with one colour; 400, 300 is the
        // middle of an 800 x 600 window.
        XImage* image = XGetImage(display, window, 400, 300, 1, 1, AllPlanes, ZPixmap);
        // Zero is black, which is none of the show's colours, so a failed read is never taken for
        // a cue that arrived.
        if (!image) return 0;
        // Keeps the low 24 bits, to compare with a colour parsed from its RRGGBB hex digits.
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }
};

void stages(const std::string& lumra, const std::string& dir, int gos) {
    Broker broker(dir);
    // Neighbours differ, also from the last back to the first, so each GO changes the screen
    // visibly.
    const char* colours[] = {"00ffff", "ff00ff", "ffff00", "0000ff"};
    const std::string show = dir + "/show.txt";
    {
        // The block closes the file, so the whole show is on disk before the first stage starts.
        std::ofstream out(show);
        for (int i = 0; i < gos; ++i) out << "@all -bgc " << colours[i % 4] << " clear\n";
    }
    std::vector<std::unique_ptr<Screen>> screens;
    std::vector<std::unique_ptr<Process>> running;
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        screens.push_back(std::make_unique<Screen>());
        std::vector<std::string> args{"/usr/bin/env", "DISPLAY=" + screens.back()->name,
                                      "LUMRA_MQTT=mqtt://127.0.0.1:" + std::to_string(broker.port),
                                      std::string("LUMRA_NAME=") + names[i]};
        // Only stage "a" has the show; the other two change colour through its `@all` cues, which
        // is the path being measured.
        if (i == 0) args.push_back("LUMRA_SHOW=" + show);
        args.insert(args.end(), {lumra, "--start", "--bind", lumra::test::FreeTestBind()});
        running.push_back(std::make_unique<Process>(args));
        // Each stage must have joined before the next one starts, so none is still connecting when
        // the GOs begin.
        if (!running.back()->WaitForErr("Joined the broker")) std::exit(1);
    }
    for (auto& screen : screens)
        while (!screen->find()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the splash painted

    mosquitto* publisher = client("operator", broker.port, nullptr);
    mosquitto_loop_start(publisher);
    std::vector<double> toLast, spread;
    for (int go = 0; go < gos; ++go) {
        // Cue lines and GOs use the same index modulo 4: GO 5 expects colours[1], 0xff00ff.
        unsigned long want = std::stoul(colours[go % 4], nullptr, 16);
        Clock::time_point sent = Clock::now();
        mosquitto_publish(publisher, nullptr, "lumra/a/cue", 2, "go", 1, false);
        std::vector<std::optional<Clock::time_point>> seen(3);
        // Polls without sleeping. A screen's time is when its colour was read back, so it includes
        // the reads of the other screens made in between.
        while (Clock::now() - sent < std::chrono::seconds(5) &&
               std::any_of(seen.begin(), seen.end(), [](const auto& s) { return !s; }))
            for (size_t i = 0; i < 3; ++i)
                if (!seen[i] && screens[i]->centre() == want) seen[i] = Clock::now();
        // A GO that some screen missed is left out of both figures, and the count printed at the
        // end is of those kept.
        if (std::any_of(seen.begin(), seen.end(), [](const auto& s) { return !s; })) {
            std::fprintf(stderr, "GO %d: a screen did not change\n", go);
            continue;
        }
        // Every entry is set by now, so the optionals compare by their times; the double * goes
        // through the iterator and then the optional.
        auto [lo, hi] = std::minmax_element(seen.begin(), seen.end());
        toLast.push_back(millis(**hi - sent));
        spread.push_back(millis(**hi - **lo));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf("three stages, %zu GOs (LUMRA_SYNC_LEAD_MS %s):\n", toLast.size(),
                std::getenv("LUMRA_SYNC_LEAD_MS") ? std::getenv("LUMRA_SYNC_LEAD_MS") : "default");
    report("  GO to the last screen", toLast);
    report("  first screen to the last (skew)", spread);
    mosquitto_disconnect(publisher);
    mosquitto_loop_stop(publisher, false);
    mosquitto_destroy(publisher);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mqtt_bench <lumra> <scratch folder> [GOs]\n");
        return 2;
    }
    // Must come before the first client is made.
    mosquitto_lib_init();
    const std::string lumra = argv[1], dir = argv[2];
    const int gos = argc > 3 ? std::atoi(argv[3]) : 10;
    // A folder for each part, as both brokers write a mosquitto.conf into the folder they are
    // given.
    std::filesystem::create_directories(dir + "/fanout");
    std::filesystem::create_directories(dir + "/stages");
    fanout(dir + "/fanout", 50, 200);
    stages(lumra, dir + "/stages", gos);
    return 0;
}
