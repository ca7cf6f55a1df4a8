#pragma once
// The service manager's end of the notify protocol, for tests: a datagram socket bound to a
// path in a folder of its own, or to an abstract name; `Address` is what NOTIFY_SOCKET holds.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra::test {

class Manager {
public:
    enum class Kind { Path, Abstract };
    explicit Manager(Kind kind = Kind::Path) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string name;
        if (kind == Kind::Path) {
            char folder[] = "/tmp/lumra-notify-XXXXXX";
            dir = mkdtemp(folder);
            name = dir + "/notify";
        } else {
            name = "@lumra-notify-test-" + std::to_string(getpid()) + "-" +
                   std::to_string(reinterpret_cast<uintptr_t>(this));
        }
        Address = name;
        name.copy(address.sun_path, name.size());
        if (kind == Kind::Abstract) address.sun_path[0] = '\0';
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
                  0)
            << Address;
    }
    ~Manager() {
        if (fd >= 0) close(fd);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Every datagram that has arrived, without waiting for more.
    std::vector<std::string> Take() {
        std::vector<std::string> got;
        while (std::optional<std::string> message = Await(std::chrono::milliseconds(0)))
            got.push_back(*message);
        return got;
    }
    // The next datagram, waiting at most `timeout` for it.
    std::optional<std::string> Await(std::chrono::milliseconds timeout) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t size = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(size));
    }
    // Stops taking datagrams: the socket and its name go.
    void Close() {
        close(fd);
        fd = -1;
        if (!dir.empty()) std::filesystem::remove(dir + "/notify");
    }

    std::string Address;

private:
    int fd = -1;
    std::string dir;
};

// Whether the datagram `message` holds the line `line` (NAME=value).
inline bool HoldsLine(const std::string& message, const std::string& line) {
    return ("\n" + message).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace lumra::test
