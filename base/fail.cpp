#include "base/fail.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/output_writer.h"
#include "base/write_all.h"

namespace lumra {

void ReportError(std::string_view text) {
    std::fflush(stdout);
    std::string line(text);
    line += '\n';
    // After the lines before it, and written before the process ends, unless the reader is
    // stuck for longer than the stage's quit allows.
    if (OutputWriter* writer = ProcessOutput()) {
        writer->Write(Stream::Err, std::move(line));
        FlushProcessOutput();
        return;
    }
    WriteAll(STDERR_FILENO, line);  // a failure leaves nowhere to say it
}

void Fail(std::string_view text, int status) {
    ReportError(text);
    std::_Exit(status);
}

}  // namespace lumra
