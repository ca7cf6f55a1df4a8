#pragma once
// Carrying out one received Event: the six commands, and the default rule that shows media.

#include <cstdint>

#include "event/event.h"

namespace lumra {

struct Stage;

// Carries out `event` for a wake-up event with `code` (equal to event.Code).
void CarryOut(Stage& stage, int32_t code, const Event& event);

}  // namespace lumra
