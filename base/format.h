#pragma once
// printf-style formatting into a std::string, whatever the length.

#include <cstdarg>
#include <string>

namespace lumra {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace lumra
