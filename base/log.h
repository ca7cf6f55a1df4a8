#pragma once
// The process-wide logger: standard error, each line prefixed with the local date and time
// ("2006/01/02 15:04:05 ") and written whole, from any thread. Once the stage has started the
// process's output writer (output_writer.h), lines are handed to it and Log never waits for
// the reader.

#include <functional>
#include <string>
#include <string_view>

namespace lumra {

// Writes one line; a line end is added when the text has none.
void Log(std::string_view text);

// printf-style formatting, then Log.
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` as a log line: the time prefix, the text as it is, a line end.
std::string LogLine(std::string_view text);

// Discards every later log line (the stage's --quiet).
void SilenceLog();

// Bounds what one piece of work (a record) logs on the calling thread: while a budget lives, the
// thread's lines past the first `lines` lines or `bytes` bytes are left out, and its end writes
// one line saying how many were. A budget made while another lives on the thread changes
// nothing.
class LogBudget {
public:
    LogBudget(size_t lines, size_t bytes, std::string_view what);
    ~LogBudget();
    LogBudget(const LogBudget&) = delete;
    LogBudget& operator=(const LogBudget&) = delete;

    // Whether a line of `size` bytes may still be written; counts it either way.
    bool Take(size_t size);

private:
    bool outermost;
    size_t maxLines, maxBytes;
    size_t lines = 0, bytes = 0, leftOut = 0;
    std::string what;
};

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
