#include "stage/console_module.h"

#include <dlfcn.h>

#include <string>

namespace lumra {
namespace {

constexpr const char* kModuleName = "lumra-console.so";

}  // namespace

Result<ConsoleEntry> LoadConsoleModule() {
    // The console's module lies beside the stage module, in the build tree as installed.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&LoadConsoleModule), &self) == 0 ||
        self.dli_fname == nullptr)
        return Failure("web console: the stage module's own path is unknown");
    std::string path(self.dli_fname);
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" +
           kModuleName;
    // Never closed: the console's threads run code from it until the stage ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return Failure(std::string("web console: ") + dlerror());
    auto entry = reinterpret_cast<ConsoleEntry>(dlsym(module, LUMRA_CONSOLE_ENTRY));
    if (entry == nullptr) return Failure("web console: " + path + ": no " LUMRA_CONSOLE_ENTRY);
    return entry;
}

}  // namespace lumra
