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
#include <optional>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "base/write_all.h"
#include "prop/sdl_ptrs.h"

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

// The permission bits of the PNG file `name` in `folder` that a save may replace, nothing when
// there is no such file, or why it may not be replaced. What the name is is looked at without
// following a link before it is opened, and then only for reading, without waiting on a FIFO.
Result<std::optional<mode_t>> replaceable(int folder, const std::string& name) {
    const auto notRegular = [] { return Failure("not a regular file, so it is not replaced"); };
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return Failure(SystemReason(errno));
    }
    if (!S_ISREG(info.st_mode)) return notRegular();
    int fd =
        openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Failure(SystemReason(errno));
    UniqueFd file(fd);
    // The name may have been given to another file since the look.
    if (fstat(file.Get(), &info) != 0) return Failure(SystemReason(errno));
    if (!S_ISREG(info.st_mode)) return notRegular();
    uint8_t head[sizeof kPngSignature] = {};
    ssize_t got = read(file.Get(), head, sizeof head);
    if (got != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kPngSignature, sizeof head) != 0)
        return Failure("not a PNG file, so it is not replaced");
    return info.st_mode & 0777;
}

// A name for the new file beside the target, unique within this process and short whatever the
// target's name (a name of its own length beside one of 250 bytes would pass NAME_MAX).
std::string temporaryBeside() {
    static std::atomic<uint64_t> counter{0};
    return ".lumra-save." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
}

// SDL's text for the failure just seen, or `otherwise` when SDL left none.
std::string sdlReason(const char* otherwise) {
    const char* text = SDL_GetError();
    return text != nullptr && *text != '\0' ? text : otherwise;
}

}  // namespace

Result<PngTarget> PngTarget::Open(const std::string& path, const Folders& where) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Failure("no file name");
    std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    OpenResult folder = where.Open(folderPath, O_PATH | O_DIRECTORY);
    if (!folder) {
        if (folder.error() == EXDEV && where.Confined())
            return Failure(std::string(kOutsideSaveDir));
        return Failure(SystemReason(folder.error()));
    }
    return PngTarget(std::move(*folder), std::move(name));
}

Result<void> PngTarget::Write(SDL_Surface* surface) const {
    Result<std::optional<mode_t>> existing = replaceable(folder.Get(), name);
    if (!existing) return std::unexpected(existing.error());

    std::vector<uint8_t> png;
    SDL_RWops* stream = memoryWriter(png);
    if (stream == nullptr) return Failure(SDL_GetError());
    if (IMG_SavePNG_RW(surface, stream, 1) != 0) return Failure(IMG_GetError());

    std::string temporary = temporaryBeside();
    // Created afresh (never an existing file or a link), with the usual permissions.
    int fd = openat(folder.Get(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Failure(SystemReason(errno));
    UniqueFd file(fd);
    Result<void> written;
    // A replaced PNG keeps who may read it.
    if (*existing && fchmod(file.Get(), **existing) != 0) written = Failure(SystemReason(errno));
    if (written && !WriteAll(file.Get(), std::string_view(reinterpret_cast<const char*>(png.data()),
                                                          png.size())))
        written = Failure(SystemReason(errno));
    // A full disk or a quota may only show when the file is closed.
    if (close(file.Release()) != 0 && written) written = Failure(SystemReason(errno));
    if (written && renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
        written = Failure(SystemReason(errno));
    if (!written) unlinkat(folder.Get(), temporary.c_str(), 0);
    return written;
}

Result<void> WritePngFile(SDL_Surface* surface, const std::string& path, const Folders& where) {
    Result<PngTarget> target = PngTarget::Open(path, where);
    if (!target) return std::unexpected(target.error());
    return target->Write(surface);
}

Result<SDLSurfaceUniquePtr> ReadView(uint32_t windowFormat, int32_t width, int32_t height,
                                     const PixelReader& read) {
    SDL_ClearError();  // so that a reason is this save's own
    SDLPixelFormatUniquePtr record(SDL_AllocFormat(windowFormat));
    if (!record) return Failure(sdlReason("the window's pixel format is unknown"));
    SDLSurfaceUniquePtr surface(SDL_CreateRGBSurface(0, width, height, 32, record->Rmask,
                                                     record->Gmask, record->Bmask, record->Amask));
    if (!surface) return Failure(sdlReason("no room for the picture"));
    // The surface is 32 bits deep whatever the window's format, so it is read back in a 32-bit
    // format with the same masks and its own pitch.
    if (read(SDL_Rect{0, 0, width, height}, surface->format->format, surface->pixels,
             surface->pitch) != 0)
        return Failure(sdlReason("the picture could not be read back"));
    return surface;
}

Result<void> SaveView(uint32_t windowFormat, int32_t width, int32_t height, const PixelReader& read,
                      const std::string& path, const Folders& where) {
    Result<SDLSurfaceUniquePtr> surface = ReadView(windowFormat, width, height, read);
    if (!surface) return std::unexpected(surface.error());
    return WritePngFile(surface->get(), path, where);
}

}  // namespace lumra
