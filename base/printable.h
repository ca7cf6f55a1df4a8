#pragma once
// Which characters a terminal shows as themselves: the test behind Quote's escapes.

namespace lumra {

// True for letters, marks, numbers, punctuation and symbols (Unicode general categories L*, M*,
// N*, P*, S*) and the ASCII space; false for controls, format characters, other spaces and
// separators, surrogates, private use and unassigned code points. The table comes from the
// Unicode data named by LUMRA_UNICODE_VERSION (base/CMakeLists.txt).
bool IsPrintable(char32_t rune);

}  // namespace lumra
