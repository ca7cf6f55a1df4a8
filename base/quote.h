#pragma once
// Double-quoted text with backslash escapes, the %q of the log and of error messages.

#include <string>
#include <string_view>

namespace lumra {

// Quote("a\"b") == "\"a\\\"b\"". Quotes and backslashes get a backslash; characters that do not
// print (IsPrintable) become \a \b \f \n \r \t \v, \xNN, \uNNNN or \UNNNNNNNN, and bytes that are
// not valid UTF-8 \xNN.
std::string Quote(std::string_view text);

}  // namespace lumra
