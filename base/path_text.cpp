#include "base/path_text.h"

#include "base/quote.h"

namespace lumra {

Result<void> CheckPathText(std::string_view path) {
    if (path.find('\0') == std::string_view::npos) return {};
    return Failure(std::string(kNulInPath) + ": " + Quote(CutForLog(path)));
}

std::string CutForLog(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t end = limit;
    // Back to the start of the sequence the cut falls in: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && limit - end < 3)
        --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace lumra
