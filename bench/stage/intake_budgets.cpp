// The intake's budgets measured on a real stage: for each kind of peer, the worst case tried,
// the stage's memory growth while it acts (peak) and after it has gone, the longest wait of a
// well-behaved cue sent meanwhile (behind the peer's records, or a stall) and the wait of the cue
// sent right after, beside the goals.
// Usage: intake_budgets <path of lumra>   (needs a display: run it under xvfb-run -a)

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/stage/stage_process.h"
#include "event/net.h"
#include "event/stream.h"
#include "tests/support/process.h"

namespace {

using namespace lumra::bench;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Bytes record(int32_t code, std::string text = "") {
    lumra::Event event;
    event.Code = code;
    event.ImageURI = "/nonexistent/bench";
    event.Text = std::move(text);
    return lumra::EncodeEvent(event).value();
}

struct Peers {
    std::string bind;
    lumra::UniqueFd Connect() const { return lumra::Dial(bind).value_or(lumra::UniqueFd()); }
    void Send(const Bytes& bytes) const {
        lumra::UniqueFd connection = Connect();
        [[maybe_unused]] auto written = lumra::FdSink(connection.Get()).Write(bytes);
    }
};

struct Scenario {
    const char* name;
    const char* worst;
    int fileLimit;  // the stage's, 0: as it comes
    std::function<void(const Peers&)> act;
    std::chrono::seconds settle;  // for time-outs to close what the peers left open
};

struct Measured {
    double peakMiB = 0, afterMiB = 0;
    double duringMs = 0;  // the longest wait of a cue sent while the peers act
    double nextMs = 0;    // the wait of the cue sent right after
};

Measured run(const std::string& lumra, const Scenario& scenario) {
    std::string bind = "127.0.0.1:" + std::to_string(lumra::test::FreeLoopbackPort());
    std::string command = "exec \"$0\" --start --bind " + bind + " 2>/dev/null";
    if (scenario.fileLimit)
        command = "ulimit -n " + std::to_string(scenario.fileLimit) + " && " + command;
    lumra::test::Process stage({"/bin/sh", "-c", command, lumra});
    Peers peers{bind};
    int probes = 0;
    std::string printed;
    // A redraw prints its word: the time from its send to its word is its wait.
    auto probe = [&](std::chrono::milliseconds timeout) {
        auto sent = Clock::now();
        peers.Send(record(lumra::kCodeRedraw));
        printed += "redraw";
        ++probes;
        bool done = stage.WaitForOut(printed, timeout);
        if (!done)
            std::fprintf(stderr, "probe %d not carried out; %zu bytes printed\n", probes,
                         stage.Out().size());
        return done ? std::chrono::duration<double, std::milli>(Clock::now() - sent).count() : 1e9;
    };
    // Listening once a connection is taken (its log goes nowhere here).
    for (auto deadline = Clock::now() + 20s; !lumra::Dial(bind) && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    probe(20s);
    std::this_thread::sleep_for(500ms);
    long base = lumra::test::StatusField(stage.Pid(), "VmRSS");

    Measured m;
    std::atomic<bool> acting{true};
    std::atomic<long> peak{base};
    std::thread sampler([&] {
        while (acting) {
            peak = std::max(peak.load(), lumra::test::StatusField(stage.Pid(), "VmRSS"));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::thread attacker([&] {
        scenario.act(peers);
        acting = false;
    });
    while (acting) {
        m.duringMs = std::max(m.duringMs, probe(60s));
        std::this_thread::sleep_for(50ms);
    }
    attacker.join();
    sampler.join();
    m.nextMs = probe(60s);
    std::this_thread::sleep_for(scenario.settle);
    probe(60s);
    m.peakMiB = (peak - base) / 1024.0;
    m.afterMiB = (lumra::test::StatusField(stage.Pid(), "VmRSS") - base) / 1024.0;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path of lumra>\n", argv[0]);
        return 2;
    }
    const Bytes cue = record(lumra::kCodeNone, "x");
    const std::vector<Scenario> scenarios = {
        {"flood", "70,000 records, 4 senders, one connection each", 0,
         [&](const Peers& peers) {
             std::vector<std::thread> senders;
             for (int s = 0; s < 4; ++s)
                 senders.emplace_back([&] {
                     for (int i = 0; i < 17'500; ++i) peers.Send(cue);
                 });
             for (auto& sender : senders) sender.join();
         },
         1s},
        {"unfinished records", "100 peers, 900 kB of a 1,000,000-byte record each, held", 0,
         [&](const Peers& peers) {
             Bytes big = record(lumra::kCodeNone, std::string(1'000'000, 't'));
             std::vector<lumra::UniqueFd> held;
             for (int i = 0; i < 100; ++i) {
                 held.push_back(peers.Connect());
                 [[maybe_unused]] auto written =
                     lumra::FdSink(held.back().Get()).Write(std::span(big).first(900'000));
             }
             std::this_thread::sleep_for(2s);
         },
         6s},
        {"declared sizes", "100 peers declaring 1 GiB records, held", 0,
         [&](const Peers& peers) {
             std::vector<lumra::UniqueFd> held;
             for (int i = 0; i < 100; ++i) {
                 held.push_back(peers.Connect());
                 Bytes declared = {0xFC, 0x40, 0x00, 0x00, 0x00, 1, 2, 3};
                 [[maybe_unused]] auto written = lumra::FdSink(held.back().Get()).Write(declared);
             }
             std::this_thread::sleep_for(2s);
         },
         1s},
        {"idle peers", "1,100 idle peers against a limit of 1,024 descriptors", 1024,
         [&](const Peers& peers) {
             std::vector<lumra::UniqueFd> held;
             for (int i = 0; i < 1100; ++i) held.push_back(peers.Connect());
             std::this_thread::sleep_for(2s);
         },
         6s},
        {"slow streamer", "600 kB record in 16 kB pieces over 2 s", 0,
         [&](const Peers& peers) {
             Bytes big = record(lumra::kCodeNone, std::string(600'000, 't'));
             lumra::UniqueFd connection = peers.Connect();
             for (size_t at = 0; at < big.size(); at += 16 << 10) {
                 size_t size = std::min<size_t>(16 << 10, big.size() - at);
                 [[maybe_unused]] auto written =
                     lumra::FdSink(connection.Get()).Write(std::span(big).subspan(at, size));
                 std::this_thread::sleep_for(50ms);
             }
         },
         1s},
    };
    std::printf("%-20s %-56s %9s %9s %10s %9s\n", "peer", "worst case tried", "peak MiB",
                "after MiB", "during ms", "next ms");
    bool met = true;
    for (const Scenario& scenario : scenarios) {
        Measured m = run(argv[1], scenario);
        std::printf("%-20s %-56s %9.1f %9.1f %10.1f %9.1f\n", scenario.name, scenario.worst,
                    m.peakMiB, m.afterMiB, m.duringMs, m.nextMs);
        std::fflush(stdout);
        met &= m.peakMiB < 256 && m.afterMiB < 64 && m.nextMs < 1000;
    }
    std::printf("goals: peak < 256 MiB, after < 64 MiB, the next cue carried out in < 1 s: %s\n",
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
