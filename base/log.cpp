#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <ctime>

#include "base/format.h"
#include "base/output_writer.h"
#include "base/mutex_protected.h"
#include "base/quote.h"

namespace lumra {
namespace {

std::atomic<bool> silenced{false};
// Looked at before the lock, so that a line with no capture about takes none.
std::atomic<bool> capturing{false};
using Sink = std::function<void(std::string_view)>;
MutexProtected<Sink>& capture() {
    static auto* sink = new MutexProtected<Sink>;  // never destroyed: threads may log at exit
    return *sink;
}
thread_local LogBudget* budget = nullptr;

}  // namespace

void Log(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // A text from outside can neither forge a log line nor reach the operator's terminal as a
    // command.
    std::string escaped;
    if (HasControls(text)) {
        escaped = EscapeControls(text);
        text = escaped;
    }
    if (budget != nullptr && !budget->Take(text.size())) return;
    if (capturing.load(std::memory_order_acquire) &&
        capture().WithLocked([text](const Sink& sink) {
            if (sink) sink(text);
            return static_cast<bool>(sink);
        }))
        return;
    if (silenced.load(std::memory_order_relaxed)) return;
    // The time is that of the line's making, whenever the writer writes it.
    WriteOutput(Stream::Err, LogLine(text));
}

std::string LogLine(std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[32];
    size_t prefixLength = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

    std::string line;
    line.reserve(prefixLength + text.size() + 1);
    line.append(prefix, prefixLength);
    line.append(text);
    line += '\n';
    return line;
}

void Logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Log(text);
}

void SilenceLog() {
    silenced = true;
}

LogBudget::LogBudget(size_t lines, size_t bytes, std::string_view what)
    : outermost(budget == nullptr), maxLines(lines), maxBytes(bytes), what(what) {
    if (outermost) budget = this;
}

LogBudget::~LogBudget() {
    if (!outermost) return;
    budget = nullptr;
    if (leftOut > 0)
        Logf("%zu more log lines of %s left out: over %zu lines or %zu bytes", leftOut,
             what.c_str(), maxLines, maxBytes);
}

bool LogBudget::Take(size_t size) {
    // Once a line is left out, so is every later one: what is written is a whole beginning.
    if (leftOut == 0 && lines < maxLines && size <= maxBytes - bytes) {
        ++lines;
        bytes += size;
        return true;
    }
    ++leftOut;
    return false;
}

LogCapture::LogCapture(std::function<void(std::string_view)> sink) {
    capture().WithLocked([&sink](Sink& held) { held = std::move(sink); });
    capturing = true;
}

LogCapture::~LogCapture() {
    capturing = false;
    capture().WithLocked([](Sink& held) { held = nullptr; });
}

}  // namespace lumra
