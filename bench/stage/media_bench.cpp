// Media budgets of a real stage, measured from outside: for each record that asks for much (a
// line far outside the window, huge texts and font sizes, pictures declaring gigapixels, files
// that are not files, a photo multiplied, a font size per record) the growth of the stage's
// resident memory once it is carried out, and how long it held the frame loop: the time from
// the record's log line until a probe record sent right then is carried out (carrying it out),
// and from then until a second probe is carried out (a frame painted with the record's media,
// which catches a cost paid on every frame). Each includes up to one frame (42 ms) of waiting.
// Usage: media_bench <path of lumra> <scratch folder>   (needs a display: media-budgets.sh)

#include <SDL.h>
#include <SDL_image.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/stage/stage_process.h"
#include "tests/support/hostile_files.h"
#include "tests/support/process.h"
#include "event/stream.h"
#include "intake/intake.h"

extern char** environ;

namespace {

using namespace lumra::bench;

using namespace std::chrono_literals;

// A w x h PNG of smooth colours with noise, as a photo compresses roughly.
bool writePhoto(const std::string& path, int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
    if (!s) return false;
    std::mt19937 random(17);
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            uint8_t noise = static_cast<uint8_t>(random() & 15);
            row[3 * x] = static_cast<uint8_t>(x * 255 / w + noise);
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h + noise);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) / 16 + noise);
        }
    }
    bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

struct Case {
    std::string name;
    std::string goal;
    std::vector<lumra::Event> records;
    int runs = 1;  // the shared processor makes single figures noisy: fastest and slowest run
};

lumra::Event media(const std::string& marker) {
    lumra::Event event;
    event.Code = lumra::kCodeNone;
    event.ImageURI = marker;
    return event;
}

struct Measured {
    double carryOut = 0;  // seconds: record logged to first probe carried out, the longest
    double frame = 0;     // seconds: first probe to second, the longest (a frame with the media)
    long grownKiB = 0;
};

class Bench {
public:
    Bench(Stage& stage, int port) : stage(stage), port(port) {}

    // Carries out the case's records one by one, each followed by the two probes.
    std::optional<Measured> Run(const Case& c) {
        Measured m;
        long before = lumra::test::StatusField(stage.Pid(), "VmRSS");
        for (const lumra::Event& record : c.records) {
            std::vector<uint8_t> stream = lumra::EncodeEvent(record).value();
            // A record over the intake's limit is refused as it arrives, with a line of its own.
            std::string logged = stream.size() > lumra::Intake::kMaxRecordBytes
                                     ? "Refusing a record from"
                                     : record.ImageURI;
            size_t seen = count(logged);
            // A record over the limit is refused as its length arrives: the stage may close the
            // connection before all of it is written.
            if (!SendStream(port, stream) && stream.size() <= lumra::Intake::kMaxRecordBytes)
                return std::nullopt;
            auto received = stage.WaitFor(logged, seen + 1);
            if (!received) return std::nullopt;
            auto first = probe();
            if (!first) return std::nullopt;
            auto second = probe();
            if (!second) return std::nullopt;
            m.carryOut = std::max(m.carryOut, Seconds(*first - *received));
            m.frame = std::max(m.frame, Seconds(*second - *first));
        }
        m.grownKiB = lumra::test::StatusField(stage.Pid(), "VmRSS") - before;
        // Clear the stage for the next case.
        lumra::Event clear;
        clear.Code = lumra::kCodeClear;
        clear.BgColor = "000000";
        SendStream(port, lumra::EncodeEvent(clear).value());
        probe();
        std::this_thread::sleep_for(300ms);
        return m;
    }

private:
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : stage.Lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Sends a probe record and returns when it was carried out.
    std::optional<Clock::time_point> probe() {
        std::string marker = "/nonexistent/media-probe-" + std::to_string(++probes);
        if (!SendStream(port, lumra::EncodeEvent(media(marker)).value())) return std::nullopt;
        return stage.WaitFor("GetImage: Couldn't open " + marker, 1, 120s);
    }

    Stage& stage;
    int port;
    int probes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <path of lumra> <scratch folder>\n", argv[0]);
        return 2;
    }
    const std::string lumra = argv[1];
    const std::string dir = argv[2];
    if (!writePhoto(dir + "/photo-12mp.png", 4000, 3000) ||
        !writePhoto(dir + "/photo-24mp.png", 6000, 4000) ||
        !writePhoto(dir + "/panorama.png", 20000, 10)) {
        std::fprintf(stderr, "cannot write the pictures: %s\n", IMG_GetError());
        return 1;
    }
    lumra::test::WriteBytes(dir + "/huge.png", lumra::test::HugePng());
    lumra::test::WriteBytes(dir + "/huge.gif", lumra::test::HugeGif());
    lumra::test::WriteBytes(dir + "/huge.ppm", "P6\n65535 65535\n255\n");
    lumra::test::WriteBytes(dir + "/huge.svg", lumra::test::HugeSvg());
    lumra::test::WriteBytes(dir + "/junk.gif", lumra::test::JunkByteGif());
    lumra::test::WriteBytes(dir + "/hidden.gif", lumra::test::HiddenFrameGif());
    lumra::test::WriteBytes(dir + "/hidden.jpg", lumra::test::HiddenFrameJpeg());
    lumra::test::WriteBytes(dir + "/hash.ppm", lumra::test::HashAfterWidthPpm());
    unlink((dir + "/fifo.png").c_str());
    unlink((dir + "/fifo.ttf").c_str());
    mkfifo((dir + "/fifo.png").c_str(), 0600);
    mkfifo((dir + "/fifo.ttf").c_str(), 0600);

    std::vector<Case> cases;
    auto add = [&](std::string name, std::string goal, std::function<void(lumra::Event&)> edit,
                   int records = 1) {
        Case c{name, goal, {}};
        for (int i = 0; i < records; ++i) {
            lumra::Event e =
                media(dir + "/case-" + std::to_string(cases.size()) + "-" + std::to_string(i));
            edit(e);
            if (e.ImageURI.empty()) e.ImageURI = dir + "/case-" + std::to_string(cases.size());
            c.records.push_back(e);
        }
        cases.push_back(c);
    };
    auto picture = [&](const std::string& file, int64_t multiply, const char* position = "") {
        return [=](lumra::Event& e) {
            e.ImageURI = dir + "/" + file;
            e.Multiply = multiply;
            e.Position = position;
        };
    };
    auto text = [](std::string t, int64_t size, int64_t multiply) {
        return [=](lumra::Event& e) {
            e.Text = t;
            e.FontSize = size;
            e.Multiply = multiply;
        };
    };
    add("line 0,0 to 100000000,1, -m 99", "64 MiB, 0.5 s", [](lumra::Event& e) {
        e.Points = {0, 0, 100000000, 1};
        e.Multiply = 99;
    });
    add("text WW at font size 12000 (refused)", "64 MiB, 0.5 s", text("WW", 12000, 0));
    add("text WW at font size 1024 (largest)", "64 MiB, 0.5 s", text("WW", 1024, 0));
    add("30 x W at 300 points, -m 99", "64 MiB, 0.5 s", text(std::string(30, 'W'), 300, 99));
    add("text of 4096 bytes (largest) at 12", "64 MiB, 0.5 s", text(std::string(4096, 'x'), 12, 0));
    add("text of 1,000,000 bytes, -m 99 (refused)", "64 MiB, 0.5 s",
        text(std::string(1'000'000, 'x'), 12, 99));
    add("text of 16 MiB (refused by the intake)", "64 MiB, 0.5 s",
        text(std::string(16 << 20, 'x'), 12, 0));
    add("PNG declaring 65535 x 65535 (refused)", "64 MiB, 0.5 s", picture("huge.png", 9));
    add("GIF frame declaring 60000 x 50000 (refused)", "64 MiB, 0.5 s", picture("huge.gif", 0));
    add("PPM declaring 65535 x 65535 (refused)", "64 MiB, 0.5 s", picture("huge.ppm", 0));
    add("SVG declaring 60000 x 60000 (refused)", "64 MiB, 0.5 s", picture("huge.svg", 0));
    add("GIF frame of 8100 x 8000 after a junk byte (refused)", "64 MiB, 0.5 s",
        picture("junk.gif", 0));
    add("GIF frame of 60000 x 50000 inside another's data (refused)", "64 MiB, 0.5 s",
        picture("hidden.gif", 0));
    add("JPEG frame of 9000 x 9000 behind a dropped FF 00 (refused)", "64 MiB, 0.5 s",
        picture("hidden.jpg", 0));
    add("PPM of \"9000#9000\" (refused)", "64 MiB, 0.5 s", picture("hash.ppm", 0));
    add("text ABCDEFGHIJ0 at 1024 points, 10 records", "64 MiB, 0.5 s per record",
        text("ABCDEFGHIJ0", 1024, 0), 10);
    add("text x with a 10 KB colour, -m 100", "64 MiB, 0.5 s", [](lumra::Event& e) {
        e.Text = "x";
        e.Points = {0, 0, 1, 1};
        e.FontColor = std::string(10'000, 'z');
        e.Multiply = 100;
    });
    add("FIFO as picture (refused)", "64 MiB, 0.5 s", picture("fifo.png", 0));
    add("FIFO as font file (refused)", "64 MiB, 0.5 s", [&](lumra::Event& e) {
        e.Text = "x";
        e.Font = dir + "/fifo.ttf";
    });
    // One copy and 100 copies alternate, so that both meet the same load.
    for (int pair = 0; pair < 3; ++pair) {
        add("PNG 4000 x 3000, one copy", "64 MiB, decode + 20 %", picture("photo-12mp.png", 0));
        add("PNG 4000 x 3000, -p random -m 99", "64 MiB, 1.5 x one copy",
            picture("photo-12mp.png", 99, "random"));
    }
    add("PNG 6000 x 4000 (24 MP), one copy", "64 MiB, decode + 20 %", picture("photo-24mp.png", 0));
    cases.back().runs = 3;
    add("PNG panorama 20000 x 10", "64 MiB, 0.5 s", picture("panorama.png", 0));
    add(
        "300 records, a font size each (1..300, and 2^32+20...)", "64 MiB, 0.5 s per record",
        [n = 0](lumra::Event& e) mutable {
            ++n;
            e.Text = "Ag";
            e.FontSize = n % 2 ? n : (int64_t{n} << 32) + 20;
        },
        300);

    const int port = lumra::test::FreeLoopbackPort();
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    Stage stage(lumra, bind);
    if (!stage.WaitFor("Listening for commands on") || !stage.WaitFor("GetImage: ", 2)) {
        std::fprintf(stderr, "the stage did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);
    Bench bench(stage, port);
    std::printf(
        "| Record | Memory growth | Stall carrying it out | Next frame | Goal |\n"
        "|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        double fastest = 1e9, slowest = 0, frame = 0;
        long grown = 0;
        for (int run = 0; run < c.runs; ++run) {
            auto m = bench.Run(c);
            if (!m) {
                std::printf("| %s | stage stopped answering | | %s |\n", c.name.c_str(),
                            c.goal.c_str());
                return 1;
            }
            fastest = std::min(fastest, m->carryOut);
            slowest = std::max(slowest, m->carryOut);
            frame = std::max(frame, m->frame);
            grown = std::max(grown, m->grownKiB);
        }
        if (c.runs == 1)
            std::printf("| %s | %.1f MiB | %.2f s | %.2f s | %s |\n", c.name.c_str(),
                        grown / 1024.0, slowest, frame, c.goal.c_str());
        else
            std::printf("| %s | %.1f MiB (most of %d runs) | %.2f–%.2f s | %.2f s | %s |\n",
                        c.name.c_str(), grown / 1024.0, c.runs, fastest, slowest, frame,
                        c.goal.c_str());
        std::fflush(stdout);
    }
    // What decoding alone takes, in this process, for the "decode + 20 %" goal.
    for (const char* f : {"photo-12mp.png", "photo-24mp.png"}) {
        double fastest = 1e9, slowest = 0;
        for (int run = 0; run < 3; ++run) {
            auto start = Clock::now();
            SDL_Surface* decoded = IMG_Load((dir + "/" + f).c_str());
            double took = Seconds(Clock::now() - start);
            SDL_FreeSurface(decoded);
            fastest = std::min(fastest, took);
            slowest = std::max(slowest, took);
        }
        std::printf("\nDecoding %s alone (IMG_Load in the bench process, 3 runs): %.2f–%.2f s\n", f,
                    fastest, slowest);
    }
    for (const char* f : {"photo-12mp.png", "photo-24mp.png", "panorama.png", "huge.png",
                          "huge.gif", "huge.ppm", "huge.svg", "fifo.png", "fifo.ttf"})
        unlink((dir + "/" + f).c_str());
    return 0;
}
