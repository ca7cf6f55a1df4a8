/*
 * Reads a whole file by way of two descriptors: an O_PATH one, on which type and size are checked,
 * and a readable one that reopenForReading makes from it for the read loop. The checks come first
 * because opening for reading can itself have effects. The limit is applied twice, to the size in
 * the status and to the bytes that arrive, as the file may change in between. Each failure becomes
 * a FileError built by refuse.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumra {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

std::unexpected<FileError> refuse(FileProblem problem, std::string text) {
    return std::unexpected(FileError{problem, std::move(text)});
}

// Opens for reading the regular file `found` refers to (an O_PATH descriptor whose status is
// `seen`): through /proc, which reopens that very file; without /proc the path is resolved
// again and must lead to the same file.
std::expected<UniqueFd, FileError> reopenForReading(const UniqueFd& found, const struct stat& seen,
                                                    const Folders& where, const std::string& path) {
    // Non-blocking, should the name have become a FIFO on the second way.
    constexpr int kReading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    std::string proc = "/proc/self/fd/" + std::to_string(found.Get());
    int fd = open(proc.c_str(), kReading);
    if (fd >= 0) return UniqueFd(fd);
    // Only ENOENT, the sign that /proc is not there, leads to the second way; any other error,
    // such as EACCES, is final.
    if (errno != ENOENT)
        return refuse(FileProblem::CannotOpen,
                      std::string("cannot be opened: ") + std::strerror(errno));
    OpenResult again = where.Open(path, kReading);
    if (!again)
        return refuse(FileProblem::CannotOpen,
                      std::string("cannot be opened: ") + std::strerror(again.error()));
    struct stat now {};
    // Device and inode number together identify a file. As `found` is still open, its inode number
    // cannot pass to a new file meanwhile.
    if (fstat(again->Get(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)
        return refuse(FileProblem::CannotOpen, "cannot be opened: it changed while it was opened");
    return std::move(*again);
}

}  // namespace

std::expected<std::vector<uint8_t>, FileError> ReadRegularFile(const Folders& where,
                                                               const std::string& path,
                                                               size_t maxBytes) {
    OpenResult found = where.Open(path, O_PATH);
    if (!found) {
        // Unconfined, EXDEV is an ordinary error of the system and falls through to CannotOpen.
        if (found.error() == EXDEV && where.Confined())
            return refuse(FileProblem::Outside, "outside the folders it may be read from");
        return refuse(FileProblem::CannotOpen,
                      std::string("cannot be opened: ") + std::strerror(found.error()));
    }
    struct stat info {};
    if (fstat(found->Get(), &info) != 0)
        return refuse(FileProblem::CannotOpen,
                      std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(S_ISDIR(info.st_mode) ? FileProblem::Folder : FileProblem::NotRegular,
                      std::string("refused, ") + kindOf(info.st_mode) + " is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return refuse(FileProblem::TooLarge, "refused, " + std::to_string(info.st_size) +
                                                 " bytes is over the limit of " +
                                                 std::to_string(maxBytes));
    std::expected<UniqueFd, FileError> file = reopenForReading(*found, info, where, path);
    if (!file) return std::unexpected(file.error());
    // Not earlier: the /proc path names this descriptor by its number.
    found->Reset();

    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    // The file may have grown since fstat: read on until its end, within the limit.
    for (;;) {
        if (filled == bytes.size()) {
            // With the buffer at the limit, a one-byte read tells a file of exactly maxBytes,
            // which is accepted, from a longer one.
            if (bytes.size() >= maxBytes) {
                uint8_t extra;
                ssize_t more = read(file->Get(), &extra, 1);
                if (more > 0)
                    return refuse(FileProblem::TooLarge, "refused, more than the limit of " +
                                                             std::to_string(maxBytes) + " bytes");
                if (more == 0) break;
                if (errno == EINTR) continue;
                return refuse(FileProblem::Unreadable,
                              std::string("cannot be read: ") + std::strerror(errno));
            }
            // With a limit of 10000, a 3000-byte buffer grows to 6000, then to 10000 instead of
            // 12000. The 4096 gets an empty buffer going, for files whose status says 0 bytes.
            bytes.resize(std::min(maxBytes, std::max<size_t>(bytes.size() * 2, 4096)));
        }
        ssize_t got = read(file->Get(), bytes.data() + filled, bytes.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return refuse(FileProblem::Unreadable,
                          std::string("cannot be read: ") + std::strerror(errno));
        }
        filled += static_cast<size_t>(got);
    }
    // Cuts off the unfilled tail, left by the last growth or by a file that shrank after fstat.
    bytes.resize(filled);
    return bytes;
}

}  // namespace lumra
