#include "base/output_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace lumra {
namespace {

// A pipe standing in for a reader: nothing is read until the test reads.
struct Pipe {
    int read = -1, write = -1;
    explicit Pipe(int size = 0) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
        // The smallest pipe the kernel makes (a page): the writer reaches a stuck reader soon.
        if (size > 0) fcntl(write, F_SETPIPE_SZ, size);
    }
    ~Pipe() {
        close(read);
        close(write);
    }
    // Reads until `bytes` have come.
    std::string Take(size_t bytes) const {
        std::string taken;
        char buffer[65536];
        while (taken.size() < bytes) {
            ssize_t n = ::read(read, buffer, std::min(sizeof buffer, bytes - taken.size()));
            if (n <= 0) break;
            taken.append(buffer, static_cast<size_t>(n));
        }
        return taken;
    }
};

bool readable(int fd, int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, timeoutMs) == 1;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "a line cut short";
    return lines;
}

// Both streams on one pipe, as `2>&1`: every thread's lines arrive whole and in the order that
// thread made them, whichever stream each went to.
TEST(OutputWriter, KeepsEachThreadsOrderAcrossBothStreams) {
    Pipe shared;
    auto writer = OutputWriter::Start(shared.write, shared.write);
    ASSERT_TRUE(writer) << writer.error().text;
    constexpr int kThreads = 6, kLines = 500;
    const std::string payload(150, 'x');
    size_t total = 0;
    std::vector<std::string> made;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            made.push_back(std::to_string(t) + " " + std::to_string(i) + " " + payload + "\n");
            total += made.back().size();
        }
    std::string all;
    std::thread reader([&] { all = shared.Take(total); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                (*writer)->Write(i % 2 == 0 ? Stream::Out : Stream::Err,
                                 made[static_cast<size_t>(t * kLines + i)]);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE((*writer)->Flush(std::chrono::seconds(20)));
    reader.join();

    std::map<int, int> next;
    for (const std::string& line : splitLines(all)) {
        int thread = 0, number = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &thread, &number), 2) << line;
        EXPECT_EQ(number, next[thread]++) << "thread " << thread;
        EXPECT_EQ(line.substr(line.size() - payload.size()), payload);
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// A reader that takes nothing: Write still returns at once however much comes (a writer that
// waited would hang this test), the writer says it is full, RoomFd stays quiet until the reader
// reads, and then every line arrives, in order.
TEST(OutputWriter, AStuckReaderBlocksNoWriteAndSignalsRoomWhenItReads) {
    Pipe stuck(4096);
    constexpr size_t kRoom = 16384;
    auto writer = OutputWriter::Start(stuck.write, stuck.write, kRoom);
    ASSERT_TRUE(writer) << writer.error().text;
    std::string expected;
    std::thread frameLoop([&] {
        for (int i = 0; i < 2000; ++i) {
            std::string line = "line " + std::to_string(i) + std::string(80, '.') + "\n";
            expected += line;
            EXPECT_TRUE((*writer)->Write(Stream::Err, line));
        }
    });
    frameLoop.join();
    EXPECT_FALSE((*writer)->HasRoom());
    // Room made before the pipe filled (the first write may end after the room is used up) was
    // signalled then; from here on the reader is stuck.
    uint64_t signals = 0;
    [[maybe_unused]] ssize_t drained = read((*writer)->RoomFd(), &signals, sizeof signals);
    EXPECT_FALSE(readable((*writer)->RoomFd(), 0));
    EXPECT_FALSE((*writer)->Flush(std::chrono::milliseconds(1)));

    std::string all;
    std::thread reader([&] { all = stuck.Take(expected.size()); });
    EXPECT_TRUE(readable((*writer)->RoomFd(), 20000));
    EXPECT_TRUE((*writer)->Flush(std::chrono::seconds(20)));
    EXPECT_TRUE((*writer)->HasRoom());
    reader.join();
    EXPECT_EQ(all, expected);
}

// Past the ceiling lines are left out rather than held, and the first line taken after them
// says how many were.
TEST(OutputWriter, PastTheCeilingLinesAreCountedAndSaidOnce) {
    Pipe stuck(4096);
    // Full before the writer starts: nothing it is handed is written until the test reads.
    const int capacity = fcntl(stuck.write, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string filled(static_cast<size_t>(capacity), 'p');
    ASSERT_EQ(write(stuck.write, filled.data(), filled.size()), capacity);
    constexpr size_t kCeiling = 8192;
    auto writer = OutputWriter::Start(stuck.write, stuck.write, 1024, kCeiling);
    ASSERT_TRUE(writer) << writer.error().text;
    const std::string line = std::string(99, 'a') + "\n";
    int taken = 0, refused = 0;
    for (int i = 0; i < 200; ++i) ((*writer)->Write(Stream::Out, line) ? taken : refused)++;
    EXPECT_GT(refused, 0);
    EXPECT_EQ(static_cast<size_t>(taken), kCeiling / line.size());
    std::string all = stuck.Take(filled.size() + static_cast<size_t>(taken) * line.size());
    EXPECT_EQ(all.size(), filled.size() + static_cast<size_t>(taken) * line.size());
    ASSERT_TRUE((*writer)->Flush(std::chrono::seconds(20)));
    ASSERT_TRUE((*writer)->Write(Stream::Out, "after\n"));
    std::string rest;
    char buffer[4096];
    while (rest.find("after\n") == std::string::npos) {
        ssize_t n = read(stuck.read, buffer, sizeof buffer);
        if (n <= 0) break;
        rest.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> lines = splitLines(rest);
    ASSERT_EQ(lines.size(), 2u) << rest;
    EXPECT_NE(lines[0].find(std::to_string(refused) +
                            " lines of output left out: the reader had not taken 8192 bytes"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "after");
}

}  // namespace
}  // namespace lumra
