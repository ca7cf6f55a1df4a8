#pragma once
// Carrying out one received Event: the six commands, and the default rule that shows media.

#include <cstdint>

#include "event/event.h"

namespace lumra {

struct Stage;
class PreparedMedia;

// Carries out `event` as its code says. `prepared`: its files as the loader read them (ready),
// or null to read them here.
void CarryOut(Stage& stage, const Event& event, const PreparedMedia* prepared = nullptr);

}  // namespace lumra
