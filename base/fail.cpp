#include "base/fail.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumra {

void ReportError(std::string_view text) {
    std::fflush(stdout);
    std::string line(text);
    line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to say it
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void Fail(std::string_view text, int status) {
    ReportError(text);
    std::_Exit(status);
}

}  // namespace lumra
