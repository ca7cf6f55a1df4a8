#pragma once
// The wall clock the effects read, injectable so that tests can drive time.

#include <cstdint>

namespace lumra {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time in nanoseconds.
    virtual int64_t NowNanos() const = 0;
};

// The real wall clock.
const Clock& SystemClock();

}  // namespace lumra
