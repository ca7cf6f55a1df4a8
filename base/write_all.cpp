/*
 * Repeats write(2) on what is left of the view until nothing is, so a short write resumes where it
 * stopped.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace lumra {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace lumra
