/*
 * Measures the formatted text first, then writes it into a string of exactly that length.
 */
#include "base/format.h"

#include <cstdio>

namespace lumra {

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    // Measuring uses up a va_list, so it gets the copy.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte is for the NUL: "abc" needs 4, or its "c" is lost.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

}  // namespace lumra
