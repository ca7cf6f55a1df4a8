#pragma once
// OSC packets written by hand for tests, from the format's rules: strings, messages of strings,
// bundles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::test {

// An OSC string: the text, a NUL, padding to four bytes.
std::vector<uint8_t> OscText(std::string_view value);

// A message to `address` whose arguments are `words`, all strings.
std::vector<uint8_t> OscMessage(std::string_view address, const std::vector<std::string>& words);

// A bundle (time tag 0) of `messages`, each preceded by its size.
std::vector<uint8_t> OscBundle(const std::vector<std::vector<uint8_t>>& messages);

}  // namespace lumra::test
