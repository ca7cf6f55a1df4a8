#pragma once
// Carrying out one received Event: the six commands, and the default rule that shows media.

#include <cstdint>

#include "event/event.h"

namespace lumra {

struct Stage;

// Carries out `event` as its code says.
void CarryOut(Stage& stage, const Event& event);

}  // namespace lumra
