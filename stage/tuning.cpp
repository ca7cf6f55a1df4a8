#include "stage/tuning.h"

#include <malloc.h>
#include <sys/resource.h>

namespace lumra {

void returnLargeBlocks() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void raiseFileLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // on failure the soft limit stays as it was
}

}  // namespace lumra
