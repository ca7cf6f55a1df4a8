// Measures a real stage from outside: starts `lumra --start`, reads its log as it comes, and
//   - idle: the processor time it uses over 10 s once the splash has been painted;
//   - intake: 4 sender threads deliver 20,000 records, one connection each, already encoded,
//     each sender keeping at most 8 connections in flight (it opens the next once the receiver
//     has closed one), so that the listener's queue never overflows and no sender waits on the
//     kernel's connection retry timer; records per second from the first connect to the last
//     record's log line, and whether every record was logged and carried out exactly once;
//     in two rounds, each also against a second stage started with LUMRA_ALLOW set, whose rate
//     should stay within 10 % of the first's; beside them, in the same run, the same senders
//     against a loopback sink that only accepts and reads (the most this machine's loopback
//     allows);
//   - latency: from starting the real client to its record's log line, median of 50.
// Usage: stage_bench <path of lumra>   (needs a display: run it through stage-bench.sh)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stage/stage_process.h"
#include "event/stream.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

using namespace lumra::bench;

using namespace std::chrono_literals;

constexpr int kSenders = 4;
// Connections each sender keeps open until the receiver has closed them: 32 in all, far below
// the listener's queue.
constexpr size_t kInFlight = 8;
constexpr int kRecords = 20000;
constexpr int kLatencyRuns = 50;

// Sends streams[first], streams[first + kSenders], ... to 127.0.0.1:`port`, each on its own
// connection, with at most kInFlight connections open: a connection is written, its sending side
// shut, and it counts until the receiver closes it. The number of sends that failed.
int sendBounded(int port, const std::vector<std::vector<uint8_t>>& streams, size_t first) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int failed = 0;
    std::vector<pollfd> open;
    auto reap = [&] {
        if (poll(open.data(), open.size(), -1) <= 0) return;
        for (size_t i = open.size(); i-- > 0;) {
            if (open[i].revents == 0) continue;
            char byte;
            while (recv(open[i].fd, &byte, 1, 0) > 0) {
            }
            close(open[i].fd);
            open.erase(open.begin() + static_cast<ptrdiff_t>(i));
        }
    };
    for (size_t i = first; i < streams.size(); i += kSenders) {
        while (open.size() >= kInFlight) reap();
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  send(fd, streams[i].data(), streams[i].size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(streams[i].size()) &&
                  shutdown(fd, SHUT_WR) == 0;
        if (!ok) {
            ++failed;
            close(fd);
            continue;
        }
        open.push_back({fd, POLLIN, 0});
    }
    while (!open.empty()) reap();
    return failed;
}

// All the streams from kSenders threads; the number of failed sends.
int sendAll(int port, const std::vector<std::vector<uint8_t>>& streams) {
    std::atomic<int> failed = 0;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back(
            [&, s] { failed += sendBounded(port, streams, static_cast<size_t>(s)); });
    for (auto& sender : senders) sender.join();
    return failed;
}

// Every record names itself in its ImageURI, so its log line and its carrying out
// ("GetImage: <error>: <path>") can be counted.
std::vector<std::vector<uint8_t>> benchStreams(const std::string& prefix) {
    std::vector<std::vector<uint8_t>> streams;
    for (int i = 0; i < kRecords; ++i) {
        lumra::Event event;
        event.Code = lumra::kCodeNone;
        event.ImageURI = prefix + std::to_string(i);
        streams.push_back(lumra::EncodeEvent(event).value());
    }
    return streams;
}

// The same senders against a sink that accepts each connection, reads it to its end and closes
// it: the rate this machine's loopback and senders allow, with nothing decoded or logged.
double sinkRate(const std::vector<std::vector<uint8_t>>& streams) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    int port = ntohs(address.sin_port);
    std::thread sink([&] {
        char buffer[65536];
        for (size_t done = 0; done < streams.size(); ++done) {
            int connection = accept(listener, nullptr, nullptr);
            while (read(connection, buffer, sizeof buffer) > 0) {
            }
            close(connection);
        }
    });
    auto start = Clock::now();
    sendAll(port, streams);
    sink.join();
    double rate = static_cast<double>(streams.size()) / Seconds(Clock::now() - start);
    close(listener);
    return rate;
}

struct IntakeRun {
    double rate = 0;      // first connect to the last record carried out
    double received = 0;  // first connect to the last record logged by the intake
    int exactlyOnce = 0;
    int failedSends = 0;
};

std::optional<IntakeRun> measureIntake(Stage& stage, int port, const std::string& prefix) {
    std::vector<std::vector<uint8_t>> streams = benchStreams(prefix);
    IntakeRun run;
    auto firstConnect = Clock::now();
    run.failedSends = sendAll(port, streams);
    auto last = stage.WaitFor(prefix, 2 * kRecords);
    if (!last) return std::nullopt;
    std::map<std::string, std::pair<int, int>> counts;  // logged, carried out
    for (const std::string& line : stage.Lines()) {
        size_t at = line.rfind(prefix);
        if (at == std::string::npos) continue;
        auto& count = counts[line.substr(at)];
        (line.find("GetImage: ") != std::string::npos ? count.second : count.first)++;
    }
    for (const auto& [name, count] : counts)
        if (count.first == 1 && count.second == 1) ++run.exactlyOnce;
    auto lastReceived = stage.WaitFor("none " + prefix, kRecords);
    run.received = lastReceived ? kRecords / Seconds(*lastReceived - firstConnect) : 0;
    run.rate = kRecords / Seconds(*last - firstConnect);
    return run;
}

// utime + stime of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

void report(const char* name, double value, const char* unit, const char* target, bool met) {
    std::printf("%-34s %10.2f %-10s target %-14s %s\n", name, value, unit, target,
                met ? "met" : "MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path of lumra>\n", argv[0]);
        return 2;
    }
    const std::string lumra = argv[1];
    const int port = lumra::test::FreeLoopbackPort();
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    Stage stage(lumra, bind);
    if (!stage.WaitFor("Listening for commands on") || !stage.WaitFor("GetImage: ", 2)) {
        std::fprintf(stderr, "the stage did not start\n");
        return 1;
    }
    bool allMet = true;

    // Idle: give the first frame and the window's opening events a moment, then watch.
    std::this_thread::sleep_for(1s);
    long before = cpuTicks(stage.Pid());
    auto idleStart = Clock::now();
    std::this_thread::sleep_for(10s);
    long used = cpuTicks(stage.Pid()) - before;
    double idlePercent = 100.0 * static_cast<double>(used) /
                         static_cast<double>(sysconf(_SC_CLK_TCK)) /
                         Seconds(Clock::now() - idleStart);
    report("idle processor use", idlePercent, "% of core", "< 1", idlePercent < 1.0);
    allMet &= idlePercent < 1.0;

    // Two rounds, each against the stage as it runs and then a second stage started with
    // LUMRA_ALLOW set, so that a change of the machine's load meets both alike; the better
    // round of each counts.
    setenv("LUMRA_ALLOW", "10.0.0.0/8, 192.168.0.0/16, ::1, 127.0.0.1", 1);
    const int allowPort = lumra::test::FreeLoopbackPort();
    Stage allowStage(lumra, "127.0.0.1:" + std::to_string(allowPort));
    unsetenv("LUMRA_ALLOW");
    if (!allowStage.WaitFor("Listening for commands on") || !allowStage.WaitFor("GetImage: ", 2)) {
        std::fprintf(stderr, "the stage with LUMRA_ALLOW did not start\n");
        return 1;
    }
    std::optional<IntakeRun> open, allowed;
    for (int round = 0; round < 2; ++round) {
        std::string prefix = "/nonexistent/bench-" + std::to_string(round) + "-";
        std::optional<IntakeRun> plain = measureIntake(stage, port, prefix);
        std::optional<IntakeRun> checked = measureIntake(allowStage, allowPort, prefix);
        if (!plain || !checked) {
            std::fprintf(stderr, "not every record was logged and carried out\n");
            return 1;
        }
        std::printf("round %d: %.0f records/s, with LUMRA_ALLOW %.0f records/s\n", round + 1,
                    plain->rate, checked->rate);
        if (!open || plain->rate > open->rate) open = plain;
        if (!allowed || checked->rate > allowed->rate) allowed = checked;
    }
    double sink = sinkRate(benchStreams("/nonexistent/sink-"));
    report("intake records per second", open->rate, "records/s", ">= 10000", open->rate >= 10000);
    report("  of which received and logged", open->received, "records/s", "(none)", true);
    report("loopback sink, same senders", sink, "records/s", "(none)", true);
    report("intake / sink", open->rate / sink, "", "(none)", true);
    report("records logged+carried out once", open->exactlyOnce, "records", "20000",
           open->exactlyOnce == kRecords);
    report("with LUMRA_ALLOW set", allowed->rate, "records/s", "(none)", true);
    report("  LUMRA_ALLOW / without", allowed->rate / open->rate, "", ">= 0.90",
           allowed->rate >= 0.9 * open->rate);
    report("  carried out once", allowed->exactlyOnce, "records", "20000",
           allowed->exactlyOnce == kRecords);
    allMet &= open->rate >= 10000 && open->exactlyOnce == kRecords && open->failedSends == 0 &&
              allowed->exactlyOnce == kRecords && allowed->failedSends == 0 &&
              allowed->rate >= 0.9 * open->rate;

    // Latency of the real client: each record names a file of its own, so its line is unique.
    char folder[] = "/tmp/lumra-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::vector<double> latencies;
    for (int i = 0; i < kLatencyRuns; ++i) {
        std::string path = std::string(folder) + "/latency-" + std::to_string(i);
        std::ofstream(path) << "x";
        std::vector<std::string> args{lumra, "-i", path, "--bind", bind};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        auto start = Clock::now();
        pid_t client;
        if (posix_spawn(&client, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 1;
        auto logged = stage.WaitFor("none " + path, 1, 10s);
        waitpid(client, nullptr, 0);
        if (!logged) {
            std::fprintf(stderr, "the record of %s was not logged\n", path.c_str());
            return 1;
        }
        latencies.push_back(1000 * Seconds(*logged - start));
        unlink(path.c_str());
    }
    rmdir(folder);
    std::sort(latencies.begin(), latencies.end());
    double median = latencies[latencies.size() / 2];
    report("client start to log line, median", median, "ms", "< 10", median < 10);
    report("client start to log line, worst", latencies.back(), "ms", "(none)", true);
    allMet &= median < 10;
    return allMet ? 0 : 1;
}
