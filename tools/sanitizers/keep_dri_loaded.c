// Preloaded into every process of the AddressSanitizer run (tools/sanitize). SDL_Quit unloads
// Mesa's DRI driver before LeakSanitizer checks the process at its exit; the driver's own
// leaks (see lsan.supp) would then have lost its name and could not be told from ours. A
// dlclose of a DRI driver is therefore left undone: the driver stays mapped to the end.
// Preloading the driver itself did the same, but loading it (and the LLVM it links) cost every
// process of the run, every client and test driver, 70 ms of processor.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <string.h>

int dlclose(void* handle) {
    static int (*next)(void*);
    if (next == NULL) next = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
    struct link_map* map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != NULL && map->l_name != NULL &&
        strstr(map->l_name, "_dri.so") != NULL)
        return 0;
    return next(handle);
}
