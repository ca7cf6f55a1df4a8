#pragma once
// Running the real executable from tests: one-shot runs with captured output, and long-running
// processes (the stage) whose standard error can be awaited line by line.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumra::test {

// How many times longer an awaited outcome may take in a sanitizer build: ThreadSanitizer slows
// the stage several times over, more on a slow two-core machine. A limit on an awaited outcome
// only costs time when the test fails, so it is stretched, never tightened.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

// `limit` for an awaited outcome, stretched for a slowed build.
constexpr std::chrono::milliseconds Patient(std::chrono::milliseconds limit) {
    return limit * kSlowdown;
}

// The stage executable the end-to-end tests run: the one LUMRA_EXECUTABLE names in the
// environment, when set (this tree's tests run against another build's stage: a sanitizer
// tree's budget checks against the release tree's), else this build's own, `built`.
std::string StageExecutable(const char* built);
// Whether the tests run this build's own stage. In a sanitizer build that stage is sanitized
// too, and its allocator holds memory (quarantine, shadow) that the stage itself would not.
bool OwnStage();

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string workingDirectory = {};  // empty: the test's own
    std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20));
    // Standard output is a pipe whose reader has already gone, as in `lumra -h | head -0`.
    // The child starts with SIGPIPE at its default action, whatever the test process does.
    bool closedOut = false;
};

// Runs `args` (args[0] is the program path) to the end; standard input is /dev/null.
RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});

// A child process whose standard output and standard error are collected as they come.
class Process {
public:
    explicit Process(const std::vector<std::string>& args, const RunOptions& options = {});
    ~Process();  // kills the process if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid; }
    // Waits until standard error holds a line for which `match` is true; false on timeout or
    // when the process ended first.
    bool WaitForErrLine(const std::function<bool(const std::string&)>& match,
                        std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20)));
    // Waits until a line containing `text` appears.
    bool WaitForErr(const std::string& text,
                    std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20)));
    // Waits until standard output contains `text`.
    bool WaitForOut(const std::string& text,
                    std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20)));
    // Waits for the exit; the status, or -1 on timeout.
    int Wait(std::chrono::milliseconds timeout = Patient(std::chrono::seconds(20)));
    bool Running();
    void Kill();

    // What has arrived so far.
    const std::string& Out() { return out; }
    const std::string& Err() { return err; }
    // The lines of standard error that have arrived, without their time prefix.
    std::vector<std::string> ErrLines();

private:
    // Reads whatever is available, waiting at most `timeout`; false when both pipes are closed.
    bool pump(std::chrono::milliseconds timeout);

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    int status = -1;
    bool exited = false;
    std::string out;
    std::string err;
};

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();
// A loopback UDP port that was free a moment ago (a TCP port says nothing about UDP).
int FreeLoopbackUdpPort();

// A loopback address of this test process's own, 127.a.b.c: a stage bound there cannot be
// reached by another test run that happens to pick the same port, and no stale stage of
// another run answers on it.
const std::string& TestLoopbackHost();
// "<TestLoopbackHost()>:<port>", the port free a moment ago.
std::string FreeTestBind();

// A field of /proc/<pid>/status as a number ("VmRSS" in KiB, "Threads"); throws when the
// process or the field is gone, so that a stage that has died fails the test.
int64_t StatusField(pid_t pid, const std::string& name);

// Strips the logger's "YYYY/MM/DD HH:MM:SS " prefix when the line has one.
std::string StripLogPrefix(const std::string& line);

}  // namespace lumra::test
