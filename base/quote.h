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

// Whether EscapeControls may change `text`: a quick look for the bytes that begin a control
// character (C0, DEL, 0xC2 of C1). True for some texts it leaves as they are, never false for one
// it changes.
bool HasControls(std::string_view text);

// `text` with its control characters as escapes (\n, \r, \t, \xNN, \u00NN for C1) and every
// other byte, those that are not UTF-8 included, as it is: a text from outside cannot move the
// cursor or send a terminal a command, and a printable text comes out unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace lumra
