#pragma once
// Double-quoted text with backslash escapes, the %q of the log and of error messages.

#include <string>
#include <string_view>

namespace lumra {

// Quote("a\"b") == "\"a\\\"b\"". Quotes and backslashes get a backslash; control characters,
// DEL, C1 controls and bytes that are not valid UTF-8 become \a \b \f \n \r \t \v, \xNN or \uNNNN.
std::string Quote(std::string_view text);

}  // namespace lumra
