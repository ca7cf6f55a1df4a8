#pragma once
// The process-wide logger: standard error, each line prefixed with the local date and time
// ("2006/01/02 15:04:05 ") and written whole with one write, from any thread.

#include <functional>
#include <string>
#include <string_view>

namespace lumra {

// Writes one line; a line end is added when the text has none.
void Log(std::string_view text);

// printf-style formatting, then Log.
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Discards every later log line (the stage's --quiet).
void SilenceLog();

// Sends every log line (text only, without the time prefix and line end) to `sink` while the
// capture lives; for tests. Captures do not nest.
class LogCapture {
public:
    explicit LogCapture(std::function<void(std::string_view)> sink);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace lumra
