#pragma once
// Opening files named from outside only beneath folders held open: neither "..", a link nor an
// absolute path leads out of them. The stage reads pictures and font files beneath the folders
// of LUMRA_MEDIA_DIRS and saves beneath the folder of LUMRA_SAVE_DIR; unset, anywhere.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace lumra {

// An open descriptor, or the errno value that says why not; EXDEV: the path leads out; EINVAL: it
// holds a NUL byte.
using OpenResult = std::expected<UniqueFd, int>;

// Opens `relative` beneath the open folder `folder` with openat's `flags` (O_CLOEXEC added) and
// `mode`: "..", links and absolute paths are followed only as long as they stay beneath it
// (openat2 with RESOLVE_BENEATH). Kernels without openat2 get OpenBeneathStepwise.
OpenResult OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// The same without openat2, one name at a time and stricter: a link anywhere on the way is
// EXDEV, ".." only goes back to a folder this walk came through, and any other element that is
// not a plain name (one holding a NUL byte) is EINVAL.
OpenResult OpenBeneathStepwise(int folder, std::string_view relative, int flags, mode_t mode = 0);

// The folders a kind of file may be opened from: anywhere, or only beneath the given ones.
class Folders {
public:
    Folders() = default;  // anywhere
    // Beneath each of `names` (absolute, or relative to the working directory), held open from
    // now on. The error names the folder and the system's reason.
    static Result<Folders> Open(const std::vector<std::string>& names);

    bool Confined() const { return confined; }
    // Opens `path` like openat(AT_FDCWD, path, flags | O_CLOEXEC, mode) when not confined.
    // Confined, only an absolute path that names something beneath one of the folders, by the
    // folder's name as given or as it resolves, and that resolves beneath it; EXDEV otherwise,
    // whether or not anything exists there.
    OpenResult Open(std::string_view path, int flags, mode_t mode = 0) const;

private:
    struct Folder {
        // The elements of its name made absolute, then, when they differ, of the name with its
        // links resolved.
        std::vector<std::vector<std::string>> names;
        UniqueFd fd;
    };
    std::vector<Folder> folders;
    bool confined = false;
};

// The one text for a picture or font path outside LUMRA_MEDIA_DIRS, whether or not it exists;
// followed by ": " and the path.
inline constexpr std::string_view kOutsideMediaDirs = "outside the folders of LUMRA_MEDIA_DIRS";
// The reason a save outside LUMRA_SAVE_DIR fails with.
inline constexpr std::string_view kOutsideSaveDir = "outside the folder of LUMRA_SAVE_DIR";

// Where pictures and font files are read from, and where save writes: anywhere until
// ConfineFiles says otherwise. Read-only once the stage's threads run.
const Folders& MediaFolders();
const Folders& SaveFolder();

// Confines reading to the colon-separated folders of `mediaDirs` and saving to the folder
// `saveDir`; each unset or empty leaves its kind of file unconfined. Called once at start, before
// other threads. The error names the variable, its value and the folder that cannot be used.
Result<void> ConfineFiles(const std::optional<std::string>& mediaDirs,
                          const std::optional<std::string>& saveDir);

}  // namespace lumra
