#include "media/placement.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <string_view>

namespace lumra {

namespace {

// The one placement random source, seeded with the Unix time in seconds when the module loads:
// two stages started within the same second draw the same positions.
std::mt19937_64& randomSource() {
    static std::mt19937_64 source(static_cast<uint64_t>(std::time(nullptr)));
    return source;
}
[[maybe_unused]] const bool seededAtStart = (randomSource(), true);

// A uniform draw from 0 .. span-1; an empty range (span <= 0) places at 0 without drawing.
int32_t draw(int32_t span) {
    if (span <= 0) return 0;
    std::uniform_int_distribution<int32_t> pick(0, span - 1);
    return pick(randomSource());
}

// Sums wrap around in 32 bits, like the window arithmetic they stand for, instead of overflowing.
int32_t add(int64_t a, int64_t b) {
    return static_cast<int32_t>(a + b);
}

}  // namespace

void SetPosition(const Event& event, int32_t W, int32_t H, SDL_Rect& rect) {
    const std::string_view position = event.Position;
    const int32_t x = event.X, y = event.Y;
    const int64_t right = int64_t{W} - rect.w, bottom = int64_t{H} - rect.h;
    const int64_t centerX = int64_t{W / 2} - rect.w / 2, centerY = int64_t{H / 2} - rect.h / 2;
    if (position == "right") {
        rect.x = add(x, right);
        rect.y = y;
    } else if (position == "bottom") {
        rect.x = x;
        rect.y = add(y, bottom);
    } else if (position == "bottom-right") {
        rect.x = add(x, right);
        rect.y = add(y, bottom);
    } else if (position == "center") {
        rect.x = add(x, centerX);
        rect.y = add(y, centerY);
    } else if (position == "center-x") {
        rect.x = add(x, centerX);
        rect.y = y;
    } else if (position == "center-y") {
        rect.x = x;
        rect.y = add(y, centerY);
    } else if (position == "random") {
        // X first, then Y.
        rect.x = draw(static_cast<int32_t>(std::clamp<int64_t>(right, 0, INT32_MAX)));
        rect.y = draw(static_cast<int32_t>(std::clamp<int64_t>(bottom, 0, INT32_MAX)));
    } else {
        rect.x = x;
        rect.y = y;
    }
}

void SeedPlacement(uint64_t seed) {
    randomSource().seed(seed);
}

}  // namespace lumra
