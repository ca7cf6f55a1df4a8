#pragma once
// Double-quoted text with backslash escapes, the %q of the log and of error messages; and the
// lighter escaping of control characters that every line the stage writes gets.

#include <string>
#include <string_view>

namespace lumra {

// Quote("a\"b") == "\"a\\\"b\"". Quotes and backslashes get a backslash; characters that do not
// print (IsPrintable) become \a \b \f \n \r \t \v, \xNN, \uNNNN or \UNNNNNNNN, and bytes that are
// not valid UTF-8 \xNN.
std::string Quote(std::string_view text);

// Whether EscapeControls changes `text`; quick for ASCII.
bool HasControls(std::string_view text);

// `text` with the characters a terminal or viewer may obey as escapes: C0 controls and DEL (\n,
// \r, \t, \xNN), C1 controls, bidirectional marks and embeddings and the line and paragraph
// separators (\u00NN, \uNNNN), and bytes that are not valid UTF-8 (\xNN). Every other character
// stays as it is, byte for byte: a text from outside cannot move the cursor, send a terminal a
// command or read otherwise than it is, and a printable text ("é", "日本") comes out unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace lumra
