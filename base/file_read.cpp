#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumra {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

}  // namespace

Result<std::vector<uint8_t>> ReadRegularFile(const std::string& path, size_t maxBytes) {
    // Non-blocking, so that a FIFO without a writer cannot hold the caller in open().
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) return Failure(std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    if (fstat(file.Get(), &info) != 0)
        return Failure(std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return Failure(std::string("refused, ") + kindOf(info.st_mode) + " is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return Failure("refused, " + std::to_string(info.st_size) + " bytes is over the limit of " +
                       std::to_string(maxBytes));
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    // The file may have grown since fstat: read on until its end, within the limit.
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= maxBytes) {
                uint8_t extra;
                ssize_t more = read(file.Get(), &extra, 1);
                if (more > 0)
                    return Failure("refused, more than the limit of " + std::to_string(maxBytes) +
                                   " bytes");
                if (more == 0) break;
                if (errno == EINTR) continue;
                return Failure(std::string("cannot be read: ") + std::strerror(errno));
            }
            bytes.resize(std::min(maxBytes, std::max<size_t>(bytes.size() * 2, 4096)));
        }
        ssize_t got = read(file.Get(), bytes.data() + filled, bytes.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return Failure(std::string("cannot be read: ") + std::strerror(errno));
        }
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace lumra
