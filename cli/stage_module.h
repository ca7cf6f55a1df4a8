#pragma once
// The stage role, in the module lumra-stage.so: only `--start` loads SDL.

#include <string_view>

#include "base/error.h"

namespace lumra {

// Loads the stage module (beside the executable, or in the installed module folder relative to
// it) and runs the stage on `bind` until it quits; the module's or the loader's error otherwise.
Result<void> RunStage(std::string_view bind);

}  // namespace lumra
