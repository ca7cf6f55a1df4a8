// Measures a real stage from outside: starts `lumra --start`, reads its log as it comes, and
//   - idle: the processor time it uses over 10 s once the splash has been painted;
//   - intake: 4 sender threads deliver 20,000 records, one connection each, already encoded;
//     records per second from the first connect to the last record's log line, and whether
//     every record was logged and carried out exactly once; beside it, in the same run, the
//     same senders against a loopback sink that only accepts and reads, the most this machine's
//     loopback allows;
//   - latency: from starting the real client to its record's log line, median of 50.
// Usage: stage_bench <path of lumra>   (needs a display: run it through stage-bench.sh)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include "tests/support/process.h"
#include "event/stream.h"

extern char** environ;

namespace {

using namespace lumra::bench;

using namespace std::chrono_literals;

constexpr int kSenders = 4;
constexpr int kRecords = 20000;
constexpr int kLatencyRuns = 50;

// The same senders against a sink that accepts each connection and reads it to its end: the
// rate this machine's loopback and senders allow, with nothing decoded or logged.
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
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (size_t i = static_cast<size_t>(s); i < streams.size(); i += kSenders)
                SendStream(port, streams[i]);
        });
    for (auto& sender : senders) sender.join();
    sink.join();
    double rate = static_cast<double>(streams.size()) / Seconds(Clock::now() - start);
    close(listener);
    return rate;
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

    // Intake: every record names itself in its ImageURI, so its log line and its carrying out
    // ("GetImage: <error>: <path>") can be counted.
    std::vector<std::vector<uint8_t>> streams;
    for (int i = 0; i < kRecords; ++i) {
        lumra::Event event;
        event.Code = lumra::kCodeNone;
        event.ImageURI = "/nonexistent/bench-" + std::to_string(i);
        streams.push_back(lumra::EncodeEvent(event).value());
    }
    std::atomic<int> failedSends = 0;
    auto firstConnect = Clock::now();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = s; i < kRecords; i += kSenders)
                if (!SendStream(port, streams[static_cast<size_t>(i)])) ++failedSends;
        });
    for (auto& sender : senders) sender.join();
    auto last = stage.WaitFor("/nonexistent/bench-", 2 * kRecords);
    if (!last) {
        std::fprintf(stderr, "not every record was logged and carried out\n");
        return 1;
    }
    std::map<std::string, std::pair<int, int>> counts;  // logged, carried out
    for (const std::string& line : stage.Lines()) {
        size_t at = line.rfind("/nonexistent/bench-");
        if (at == std::string::npos) continue;
        auto& count = counts[line.substr(at)];
        (line.find("GetImage: ") != std::string::npos ? count.second : count.first)++;
    }
    int exactlyOnce = 0;
    for (const auto& [name, count] : counts)
        if (count.first == 1 && count.second == 1) ++exactlyOnce;
    // The same records as received (logged by the intake), apart from carried out.
    auto lastReceived = stage.WaitFor("none /nonexistent/bench-", kRecords);
    double received = lastReceived ? kRecords / Seconds(*lastReceived - firstConnect) : 0;
    double rate = kRecords / Seconds(*last - firstConnect);
    double sink = sinkRate(streams);
    report("intake records per second", rate, "records/s", ">= 10000", rate >= 10000);
    report("  of which received and logged", received, "records/s", "(none)", true);
    report("loopback sink, same senders", sink, "records/s", "(none)", true);
    report("intake / sink", rate / sink, "", "(none)", true);
    report("records logged+carried out once", exactlyOnce, "records", "20000",
           exactlyOnce == kRecords);
    allMet &= rate >= 10000 && exactlyOnce == kRecords && failedSends == 0;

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
