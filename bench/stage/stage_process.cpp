/*
 * Runs a stage as a child process and turns its standard error into lines that can be searched
 * while it is still running. The constructor connects a pipe, spawns the child and starts one
 * reader thread, which appends stamped lines under the mutex and wakes waiters. WaitFor and Lines
 * take the same mutex, so other threads can call them during reading. SendStream stands apart and
 * needs no Stage.
 */
#include "bench/stage/stage_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace lumra::bench {

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Stage::Stage(const std::string& lumra, const std::string& bind) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{lumra, "--start", "--bind", bind};
    std::vector<char*> argv;
    // These pointers reach into the strings of args, so args must be complete before this loop and
    // outlive the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + lumra);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or the reader would never see end of file and the
    // destructor's join would hang.
    close(pipeFds[1]);
    reader = std::thread([this, fd = pipeFds[0]] { read(fd); });
}

Stage::~Stage() {
    // Killing comes first: the child's death closes its end of the pipe, which lets the reader
    // finish and be joined.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reader.join();
}

std::optional<Clock::time_point> Stage::WaitFor(const std::string& text, size_t count,
                                                Clock::duration timeout) {
    std::unique_lock lock(mutex);
    std::optional<Clock::time_point> at;
    size_t looked = 0, seen = 0;  // each line is looked at once
    arrived.wait_for(lock, timeout, [&] {
        for (; looked < lines.size(); ++looked)
            if (lines[looked].first.find(text) != std::string::npos && ++seen == count) {
                at = lines[looked].second;
                return true;
            }
        // Ends the wait early once output is over; the result is then empty, as on a timeout.
        return closed;
    });
    return at;
}

std::vector<std::string> Stage::Lines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> copy;
    for (const auto& entry : lines) copy.push_back(entry.first);
    return copy;
}

void Stage::read(int fd) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // Taken before locking, so waiting for the mutex doesn't delay the stamp; all lines
        // completed by one read share it.
        Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        std::lock_guard lock(mutex);
        size_t end;
        // A line split between two reads stays in pending until its newline comes.
        while ((end = pending.find('\n')) != std::string::npos) {
            lines.emplace_back(pending.substr(0, end), now);
            pending.erase(0, end + 1);
        }
        arrived.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex);
    closed = true;
    arrived.notify_all();
}

bool SendStream(int port, const std::vector<uint8_t>& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

}  // namespace lumra::bench
