/*
 * Reads the system clock as nanoseconds since its epoch and hands out one stateless instance,
 * built on first use.
 */
#include "prop/clock.h"

#include <chrono>

namespace lumra {

namespace {

class WallClock final : public Clock {
public:
    int64_t NowNanos() const override {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    }
};

}  // namespace

const Clock& SystemClock() {
    static const WallClock clock;
    return clock;
}

}  // namespace lumra
