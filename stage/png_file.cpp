#include "stage/png_file.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "event/net.h"

namespace lumra {
namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// An SDL stream that appends to a byte vector, so that the PNG is whole in memory before any
// file is touched.
SDL_RWops* memoryWriter(std::vector<uint8_t>& bytes) {
    SDL_RWops* stream = SDL_AllocRW();
    if (stream == nullptr) return nullptr;
    stream->type = SDL_RWOPS_UNKNOWN;
    stream->hidden.unknown.data1 = &bytes;
    stream->size = [](SDL_RWops* self) -> Sint64 {
        return static_cast<Sint64>(
            static_cast<std::vector<uint8_t>*>(self->hidden.unknown.data1)->size());
    };
    stream->seek = [](SDL_RWops* self, Sint64 offset, int whence) -> Sint64 {
        // Only telling where the end is: the PNG writer never goes back.
        auto size = static_cast<Sint64>(
            static_cast<std::vector<uint8_t>*>(self->hidden.unknown.data1)->size());
        if (offset == 0 && (whence == RW_SEEK_CUR || whence == RW_SEEK_END)) return size;
        return SDL_SetError("the PNG stream cannot seek");
    };
    stream->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
    stream->write = [](SDL_RWops* self, const void* data, size_t size, size_t count) -> size_t {
        auto& bytes = *static_cast<std::vector<uint8_t>*>(self->hidden.unknown.data1);
        if (size == 0 || count == 0) return 0;
        size_t total = size * count;
        if (total / size != count || bytes.size() + total > kMaxPngBytes) {
            SDL_SetError("the picture would take more than %zu bytes", kMaxPngBytes);
            return 0;
        }
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + total);
        return count;
    };
    stream->close = [](SDL_RWops* self) -> int {
        SDL_FreeRW(self);
        return 0;
    };
    return stream;
}

// Whether the existing file at `path` may be replaced: only a regular file that is a PNG. It is
// opened without following links and without waiting on a FIFO, and only read.
Result<bool> replaceable(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        return Failure(SystemReason(errno));
    }
    if (!S_ISREG(info.st_mode)) return Failure("not a regular file, so it is not replaced");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Failure(SystemReason(errno));
    UniqueFd file(fd);
    uint8_t head[sizeof kPngSignature] = {};
    ssize_t got = read(file.Get(), head, sizeof head);
    if (got != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kPngSignature, sizeof head) != 0)
        return Failure("not a PNG file, so it is not replaced");
    return true;
}

// A name for the new file beside `path`, unique within this process.
std::string temporaryBeside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(getpid()) + "." + std::to_string(counter++) +
           ".tmp";
}

Result<void> writeAll(int fd, const std::vector<uint8_t>& bytes) {
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return Failure(SystemReason(errno));
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return {};
}

}  // namespace

Result<void> WritePngFile(SDL_Surface* surface, const std::string& path) {
    if (path.empty() || path.back() == '/') return Failure("no file name");
    Result<bool> existing = replaceable(path);
    if (!existing) return std::unexpected(existing.error());

    std::vector<uint8_t> png;
    SDL_RWops* stream = memoryWriter(png);
    if (stream == nullptr) return Failure(SDL_GetError());
    if (IMG_SavePNG_RW(surface, stream, 1) != 0) return Failure(IMG_GetError());

    std::string temporary = temporaryBeside(path);
    // Created afresh (never an existing file or a link), with the usual permissions.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Failure(SystemReason(errno));
    Result<void> written = writeAll(fd, png);
    // A full disk or a quota may only show when the file is closed.
    if (close(fd) != 0 && written) written = Failure(SystemReason(errno));
    if (written && rename(temporary.c_str(), path.c_str()) != 0)
        written = Failure(SystemReason(errno));
    if (!written) unlink(temporary.c_str());
    return written;
}

}  // namespace lumra
