#pragma once
// Compares a secret someone sent with the one held, in a time that depends only on the length
// of what was sent (which the sender knows anyway): not on where the texts differ, nor on the
// held secret's length.

#include <cstddef>
#include <string_view>

namespace lumra {

inline bool SameSecret(std::string_view given, std::string_view held) {
    // volatile: the loop runs to its end whatever the bytes seen so far.
    volatile unsigned char differ = given.size() == held.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i) {
        unsigned char wanted = held.empty() ? 0 : static_cast<unsigned char>(held[i % held.size()]);
        differ = differ | (static_cast<unsigned char>(given[i]) ^ wanted);
    }
    return differ == 0 && !held.empty();
}

}  // namespace lumra
