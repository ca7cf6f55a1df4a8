#include "base/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/quote.h"

namespace lumra {
namespace {

// Set once openat2 is found missing (kernels before 5.6, or a filter that hides it).
std::atomic<bool> noOpenat2{false};

// A rename elsewhere while ".." is resolved makes openat2 answer EAGAIN; so many tries in a row
// mean someone keeps renaming, and the open fails.
constexpr int kMaxBeneathTries = 16;

// The elements of a path, without empty ones and ".".
std::vector<std::string> elementsOf(std::string_view path) {
    std::vector<std::string> elements;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view element = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!element.empty() && element != ".") elements.emplace_back(element);
    }
    return elements;
}

bool startsWith(const std::vector<std::string>& elements, const std::vector<std::string>& prefix) {
    if (prefix.size() > elements.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (elements[i] != prefix[i]) return false;
    return true;
}

OpenResult adopt(int fd) {
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

// A name the walk may hand to openat as one step: not empty, "." or "..", and without a slash or
// a NUL byte, which the system would read as the end of the name.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Whether `name` in `folder` is a link, looked at without following it.
bool isLink(int folder, const std::string& name) {
    struct stat info {};
    return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

OpenResult OpenBeneathStepwise(int folder, std::string_view relative, int flags, mode_t mode) {
    if (relative.starts_with('/')) return std::unexpected(EXDEV);
    std::vector<std::string> elements = elementsOf(relative);
    std::vector<UniqueFd> walked;  // the folders entered so far, innermost last
    auto current = [&] { return walked.empty() ? folder : walked.back().Get(); };
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string& name = elements[i];
        bool last = i + 1 == elements.size();
        if (name == "..") {
            if (walked.empty()) return std::unexpected(EXDEV);
            walked.pop_back();
            if (last) return adopt(openat(current(), ".", flags | O_CLOEXEC, mode));
            continue;
        }
        if (!isPlainName(name)) return std::unexpected(EINVAL);
        if (last) {
            int fd = openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) {
                int error = errno;
                if ((error == ELOOP || error == ENOTDIR) && isLink(current(), name))
                    return std::unexpected(EXDEV);
                return std::unexpected(error);
            }
            UniqueFd opened(fd);
            struct stat info {};
            // O_PATH opens a link itself instead of refusing it.
            if (fstat(opened.Get(), &info) == 0 && S_ISLNK(info.st_mode))
                return std::unexpected(EXDEV);
            return opened;
        }
        int fd = openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        UniqueFd step(fd);
        struct stat info {};
        if (fstat(step.Get(), &info) != 0) return std::unexpected(errno);
        if (S_ISLNK(info.st_mode)) return std::unexpected(EXDEV);
        if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
        walked.push_back(std::move(step));
    }
    return adopt(openat(current(), ".", flags | O_CLOEXEC, mode));
}

OpenResult OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode) {
    // The system would end the path at the NUL: refused as a whole, never opened cut short.
    if (relative.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
    if (noOpenat2.load(std::memory_order_relaxed))
        return OpenBeneathStepwise(folder, relative, flags, mode);
    std::string path(relative.empty() ? "." : relative);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a mode that nothing would be created with.
    bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0;; ++tries) {
        long fd = syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno == EAGAIN && tries + 1 < kMaxBeneathTries) continue;
        if (errno == ENOSYS) {
            noOpenat2.store(true, std::memory_order_relaxed);
            return OpenBeneathStepwise(folder, relative, flags, mode);
        }
        // Older system call filters (containers) refuse what they do not know with EPERM; the
        // walk then answers, with the same EPERM should it be the file's.
        if (errno == EPERM) return OpenBeneathStepwise(folder, relative, flags, mode);
        return std::unexpected(errno);
    }
}

Result<Folders> Folders::Open(const std::vector<std::string>& names) {
    Folders result;
    result.confined = true;
    std::unique_ptr<char, decltype(&free)> workingDirectory(getcwd(nullptr, 0), &free);
    for (const std::string& name : names) {
        int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Failure(name + ": " + SystemReason(errno));
        Folder folder{.names = {}, .fd = UniqueFd(fd)};
        if (name.starts_with('/'))
            folder.names.push_back(elementsOf(name));
        else if (workingDirectory)
            folder.names.push_back(elementsOf(std::string(workingDirectory.get()) + "/" + name));
        std::unique_ptr<char, decltype(&free)> real(realpath(name.c_str(), nullptr), &free);
        if (real && (folder.names.empty() || elementsOf(real.get()) != folder.names.front()))
            folder.names.push_back(elementsOf(real.get()));
        result.folders.push_back(std::move(folder));
    }
    return result;
}

OpenResult Folders::Open(std::string_view path, int flags, mode_t mode) const {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
    if (!confined)
        return adopt(openat(AT_FDCWD, std::string(path).c_str(), flags | O_CLOEXEC, mode));
    if (!path.starts_with('/')) return std::unexpected(EXDEV);
    std::vector<std::string> elements = elementsOf(path);
    for (const Folder& folder : folders) {
        for (const std::vector<std::string>& name : folder.names) {
            if (!startsWith(elements, name)) continue;
            std::string relative;
            for (size_t i = name.size(); i < elements.size(); ++i) {
                if (!relative.empty()) relative += '/';
                relative += elements[i];
            }
            OpenResult opened = OpenBeneath(folder.fd.Get(), relative, flags, mode);
            // Leading out of one folder may still lead into another that holds it.
            if (opened || opened.error() != EXDEV) return opened;
        }
    }
    return std::unexpected(EXDEV);
}

namespace {

Folders& mediaFolders() {
    static Folders folders;
    return folders;
}

Folders& saveFolder() {
    static Folders folders;
    return folders;
}

}  // namespace

const Folders& MediaFolders() {
    return mediaFolders();
}

const Folders& SaveFolder() {
    return saveFolder();
}

Result<void> ConfineFiles(const std::optional<std::string>& mediaDirs,
                          const std::optional<std::string>& saveDir) {
    // Set but empty counts as unset, as `LUMRA_MEDIA_DIRS= lumra --start` reads.
    if (mediaDirs && !mediaDirs->empty()) {
        std::vector<std::string> names;
        std::string_view rest = *mediaDirs;
        for (;;) {
            size_t colon = rest.find(':');
            std::string_view name = rest.substr(0, colon);
            if (name.empty())
                return Failure("LUMRA_MEDIA_DIRS=" + Quote(*mediaDirs) +
                               ": an empty folder name between colons");
            names.emplace_back(name);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        Result<Folders> folders = Folders::Open(names);
        if (!folders)
            return Failure("LUMRA_MEDIA_DIRS=" + Quote(*mediaDirs) + ": " + folders.error().text);
        mediaFolders() = std::move(*folders);
    }
    if (saveDir && !saveDir->empty()) {
        Result<Folders> folder = Folders::Open({*saveDir});
        if (!folder)
            return Failure("LUMRA_SAVE_DIR=" + Quote(*saveDir) + ": " + folder.error().text);
        saveFolder() = std::move(*folder);
    }
    return {};
}

}  // namespace lumra
