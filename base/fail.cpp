#include "base/fail.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/write_all.h"

namespace lumra {

void ReportError(std::string_view text) {
    std::fflush(stdout);
    std::string line(text);
    line += '\n';
    WriteAll(STDERR_FILENO, line);  // a failure leaves nowhere to say it
}

void Fail(std::string_view text, int status) {
    ReportError(text);
    std::_Exit(status);
}

}  // namespace lumra
