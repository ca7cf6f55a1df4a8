#pragma once
// What the stage benchmarks share: a real stage whose log lines are stamped as they arrive, and
// small helpers for sending records and reading the stage's memory.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

// `lumra --start --bind <bind>` with its standard error read line by line, each line stamped on
// arrival; standard output goes nowhere.
class Stage {
public:
    Stage(const std::string& lumra, const std::string& bind);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    pid_t Pid() const { return pid; }
    // Waits until `count` lines contain `text`; the arrival time of the last of them.
    std::optional<Clock::time_point> WaitFor(const std::string& text, size_t count = 1,
                                             Clock::duration timeout = std::chrono::seconds(60));
    std::vector<std::string> Lines();

private:
    void read(int fd);

    pid_t pid = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    bool closed = false;
};

// Connects to 127.0.0.1:`port`, writes `bytes` and closes; false when any step failed.
bool SendStream(int port, const std::vector<uint8_t>& bytes);
}  // namespace lumra::bench
