#include "cli/stage_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/cue.h"
#include "stage/module.h"

namespace lumra {
namespace {

constexpr const char* moduleName = "lumra-stage.so";

// The folder of the running executable.
Result<std::string> executableDirectory() {
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return Failure("readlink /proc/self/exe: " + SystemReason(errno));
    if (static_cast<size_t>(length) == path.size())
        return Failure("readlink /proc/self/exe: path too long");
    path.resize(static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<void> RunStage(std::string_view bind) {
    std::string directory = LUMRA_TRY(executableDirectory());
    // The build tree keeps the module beside the executable; an installation in its own folder.
    std::string path = directory + "/" + moduleName;
    if (!exists(path)) path = directory + "/" LUMRA_MODULE_DIR_FROM_BIN "/" + moduleName;

    // Never closed: the stage's threads may still run code from it when the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW);
    if (!module) return Failure(dlerror());
    auto* entry = reinterpret_cast<decltype(&lumra_stage_main)>(dlsym(module, LUMRA_STAGE_ENTRY));
    if (!entry) {
        const char* reason = dlerror();
        return Failure(reason ? reason : path + ": no " LUMRA_STAGE_ENTRY);
    }

    std::string address(bind);
    const CueParser parse = CueFromWords;
    const FolderWords inFolder = WordsInFolder;
    Result<void> result;
    entry(address.c_str(), &parse, &inFolder, &result);
    return result;
}

}  // namespace lumra
