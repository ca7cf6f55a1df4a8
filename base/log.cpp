#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <span>

#include "base/format.h"
#include "base/write_all.h"

namespace lumra {
namespace {

std::atomic<bool> silenced{false};
std::mutex captureMutex;
std::function<void(std::string_view)>* capture = nullptr;

bool needsEscape(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == 0xC2) return true;
    }
    return false;
}

// Control characters (C0, DEL, and C1 in UTF-8) as escapes, so that a text from outside can
// neither forge a log line nor reach the operator's terminal as a command. Everything else, bytes
// that are not UTF-8 included, stays as it is.
std::string escapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                escaped += "\\u00";
                escaped += kHex[next >> 4];
                escaped += kHex[next & 0xF];
                ++i;
                continue;
            }
        }
        if (byte >= 0x20 && byte != 0x7F) {
            escaped += text[i];
            continue;
        }
        switch (byte) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                escaped += "\\x";
                escaped += kHex[byte >> 4];
                escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

}  // namespace

namespace {

// Appends one log line for `text` to `out`, or hands it to the capture; false when captured.
void appendLine(std::string& out, std::string_view text, std::string_view prefix) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string escaped;
    if (needsEscape(text)) {
        escaped = escapeControls(text);
        text = escaped;
    }
    out.append(prefix);
    out.append(text);
    out += '\n';
}

// The local date and time that starts every line: "2006/01/02 15:04:05 ".
std::string timePrefix() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[32];
    size_t length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(prefix, length);
}

// Sends each text to the capture when there is one; true when it did.
bool captured(std::span<const std::string_view> texts) {
    std::lock_guard lock(captureMutex);
    if (capture == nullptr) return false;
    for (std::string_view text : texts) {
        std::string line;
        appendLine(line, text, "");
        line.pop_back();
        (*capture)(line);
    }
    return true;
}

}  // namespace

void LogLines(std::span<const std::string_view> texts) {
    if (texts.empty() || captured(texts)) return;
    if (silenced.load(std::memory_order_relaxed)) return;
    std::string prefix = timePrefix();
    std::string lines;
    for (std::string_view text : texts) appendLine(lines, text, prefix);
    // One write(2) for all: lines from several threads never interleave.
    WriteAll(STDERR_FILENO, lines);
}

void Log(std::string_view text) {
    LogLines(std::span(&text, 1));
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

LogCapture::LogCapture(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(captureMutex);
    capture = new std::function<void(std::string_view)>(std::move(sink));
}

LogCapture::~LogCapture() {
    std::lock_guard lock(captureMutex);
    delete capture;
    capture = nullptr;
}

}  // namespace lumra
