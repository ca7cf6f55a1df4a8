#include "base/printable.h"

#include <algorithm>
#include <iterator>

namespace lumra {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kPrintable[] = {
#include "printable_ranges.inc"
};

}  // namespace

bool IsPrintable(char32_t rune) {
    if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;  // the usual case, without a search
    // The first range that starts after `rune`; the one before it is the only candidate.
    const Range* after =
        std::upper_bound(std::begin(kPrintable), std::end(kPrintable), rune,
                         [](char32_t r, const Range& range) { return r < range.first; });
    return after != std::begin(kPrintable) && rune <= std::prev(after)->last;
}

}  // namespace lumra
