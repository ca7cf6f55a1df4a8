#pragma once
// Path texts made absolute and cleaned without touching the file system.

#include <string>
#include <string_view>

#include "base/error.h"

namespace lumra {

// The shortest equivalent path, by text alone: repeated and trailing slashes go, "." elements
// go, ".." removes the element before it (and stays at the root); "" becomes ".".
std::string CleanPath(std::string_view path);

// `path` cleaned when absolute, else joined to the working directory and cleaned; "" gives the
// working directory. Fails with the system's text when the working directory is unknown.
Result<std::string> AbsolutePath(std::string_view path);

}  // namespace lumra
