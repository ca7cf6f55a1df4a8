/*
 * Runs child processes for the tests, collects what they print, and picks addresses and ports for
 * them. A Process owns its child and the read ends of two pipes; the waiting methods all read
 * through pump, which appends to out and err, so the text stays there for later calls. The child
 * can be reaped once, by Wait, Running or Kill, and whichever does it records exited and status
 * for the others. The rest are helpers without a child of their own: free ports, a loopback
 * address per test process, and readers of /proc and log lines.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace lumra::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts args[0], which must be a path because posix_spawn does not search PATH. The descriptors
// are handed over on success alone: a throw here leaves the Process constructor, whose destructor
// then does not run, so the failure branch closes the read ends itself.
pid_t spawn(const std::vector<std::string>& args, const RunOptions& options, int& outFd,
            int& errFd) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored SIGPIPE would be inherited through exec. Resetting it gives the child the default
    // action, whatever the test process has set.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // With the read end closed before the child starts, its first write to standard output already
    // meets a broken pipe.
    if (options.closedOut) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up its write ends, or the pipes would not report end of file when the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        if (outPipe[0] >= 0) close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error(std::string("spawn ") + args[0] + ": " + std::strerror(rc));
    }
    outFd = outPipe[0];
    errFd = errPipe[0];
    return pid;
}

// Maps a death by signal to 128 plus its number, as shells do: SIGKILL (9) gives 137.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

// On a timeout the status is -1 and the output is what came so far; the child is then killed as
// `process` goes out of scope.
RunResult Run(const std::vector<std::string>& args, const RunOptions& options) {
    Process process(args, options);
    RunResult result;
    result.status = process.Wait(options.timeout);
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

Process::Process(const std::vector<std::string>& args, const RunOptions& options) {
    pid = spawn(args, options, outFd, errFd);
}

Process::~Process() {
    Kill();
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

// Waits up to `timeout` for output and does at most one read per pipe. False means that both pipes
// were closed already; a timeout or an interrupted poll gives true, so callers must keep their own
// deadline.
bool Process::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2];
    int count = 0;
    if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    if (count == 0) return false;
    int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
    if (ready <= 0) return true;
    for (int i = 0; i < count; ++i) {
        // A hang-up without data also sets revents, so the read below sees the end of file and
        // closes the pipe.
        if (fds[i].revents == 0) continue;
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        int& fd = fds[i].fd == outFd ? outFd : errFd;
        std::string& sink = fds[i].fd == outFd ? out : err;
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
    return true;
}

// Matches complete lines, without their log prefix, from the start of everything collected: a line
// that arrived before the call counts too. The buffer is searched before the deadline is checked,
// so a zero timeout still examines what is there.
bool Process::WaitForErrLine(const std::function<bool(const std::string&)>& match,
                             std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    size_t checked = 0;  // bytes of complete lines already looked at
    for (;;) {
        size_t end;
        while ((end = err.find('\n', checked)) != std::string::npos) {
            if (match(StripLogPrefix(err.substr(checked, end - checked)))) return true;
            checked = end + 1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!pump(std::min(left, std::chrono::milliseconds(100))) && errFd < 0) return false;
    }
}

bool Process::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitForErrLine(
        [&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

// Searches the whole output rather than line by line, so `text` may contain a newline or be part
// of an unfinished line.
bool Process::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (out.find(text) != std::string::npos) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!pump(std::min(left, std::chrono::milliseconds(100))) && outFd < 0) return false;
    }
}

// Returns the exit status, or -1 when time runs out, which leaves the child running and lets the
// caller wait again. Pipes are pumped between the checks, because a child that fills one would
// block and not exit.
int Process::Wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!exited) {
        int raw;
        pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            exited = true;
            status = decodeStatus(raw);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return -1;
        if (!pump(std::min(left, std::chrono::milliseconds(20))))
            usleep(2000);  // both pipes closed: only the exit is left to notice
    }
    // Collect what is still buffered in the pipes, until they close or stay quiet: a process
    // the child left behind may hold them open for as long as it lives.
    auto drainDeadline = Clock::now() + std::chrono::seconds(2);
    while ((outFd >= 0 || errFd >= 0) && Clock::now() < drainDeadline) {
        size_t before = out.size() + err.size();
        if (!pump(std::chrono::milliseconds(200))) break;
        bool closed = outFd < 0 && errFd < 0;
        if (!closed && out.size() + err.size() == before) break;  // quiet for 200 ms
    }
    return status;
}

// A child found ended is reaped here, so its status must be kept now: a later waitpid could not
// fetch it.
bool Process::Running() {
    if (exited) return false;
    int raw;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
        exited = true;
        status = decodeStatus(raw);
    }
    return !exited;
}

void Process::Kill() {
    // Once reaped, the pid may belong to another process, so nothing is signalled after that. A
    // child that ends just after this check is still a zombie that holds its pid.
    if (pid > 0 && Running()) {
        ::kill(pid, SIGKILL);
        int raw;
        waitpid(pid, &raw, 0);
        exited = true;
        status = decodeStatus(raw);
    }
}

std::vector<std::string> Process::ErrLines() {
    // Takes in what is ready without waiting; an unfinished last line is left out until its
    // newline arrives.
    pump(std::chrono::milliseconds(0));
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = err.find('\n', start)) != std::string::npos) {
        lines.push_back(StripLogPrefix(err.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A variable set to the empty string counts as unset.
bool OwnStage() {
    const char* chosen = std::getenv("LUMRA_EXECUTABLE");
    return chosen == nullptr || *chosen == '\0';
}

std::string StageExecutable(const char* built) {
    return OwnStage() ? built : std::getenv("LUMRA_EXECUTABLE");
}

namespace {

// A port of `type` on `host` that the kernel handed out a moment ago.
int freePort(int type, in_addr_t host) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host;
    // Port 0 lets the kernel choose; getsockname then tells which port it was. The socket is
    // closed before returning so that a stage can bind the port, and nothing reserves it in
    // between.
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

// Asked of every address at once: a port that no address of this machine holds, so that it also
// serves stages that listen on all of them.
int FreeLoopbackPort() {
    return freePort(SOCK_STREAM, htonl(INADDR_ANY));
}

// TCP and UDP ports are separate, so the probe socket must be of the kind that will be used.
int FreeLoopbackUdpPort() {
    return freePort(SOCK_DGRAM, htonl(INADDR_ANY));
}

const std::string& TestLoopbackHost() {
    // 127.<a>.<b>.<c> from the process id and the time: never 127.0.0.1, and another test
    // process picks another one (a collision takes the same 24 bits).
    static const std::string host = [] {
        uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                        static_cast<uint32_t>(Clock::now().time_since_epoch().count());
        // a and c fall in 1 to 254 and b in 0 to 255: a seed of 0x00030201 gives 127.18.2.4.
        uint32_t a = 1 + seed % 254, b = (seed >> 8) % 256, c = 1 + (seed >> 16) % 254;
        return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    }();
    return host;
}

// The port is probed on this process's own loopback address alone, so it may be in use on another
// one. inet_pton yields network byte order, as freePort expects.
std::string FreeTestBind() {
    in_addr host{};
    inet_pton(AF_INET, TestLoopbackHost().c_str(), &host);
    return TestLoopbackHost() + ":" + std::to_string(freePort(SOCK_STREAM, host.s_addr));
}

// The colon keeps a name from matching a longer one that begins with it. stoll skips the blanks
// and stops at the unit, so "VmRSS: 1234 kB" gives 1234.
int64_t StatusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(name + ":")) return std::stoll(line.substr(name.size() + 1));
    // A process that has ended (a zombie has no memory lines) must not pass for a lean one.
    throw std::runtime_error("no " + name + " for process " + std::to_string(pid) +
                             ": it has ended");
}

// Cuts the 20 characters of date, time and blanks at the start of a line; a line without them
// comes back unchanged.
std::string StripLogPrefix(const std::string& line) {
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::smatch match;
    if (std::regex_search(line, match, prefix)) return line.substr(match.length());
    return line;
}

}  // namespace lumra::test
