#include "base/unique_fd.h"

#include <unistd.h>

namespace lumra {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    int released = fd;
    fd = -1;
    return released;
}

void UniqueFd::Reset() {
    if (fd >= 0) ::close(fd);  // the descriptor is gone even when close reports an error
    fd = -1;
}

}  // namespace lumra
