#pragma once
// Finds and loads the web console's module, lumra-console.so, from the stage module's own
// folder: only a stage whose console is asked for maps it and the libraries it links.

#include "base/error.h"
#include "web/module.h"

namespace lumra {

using ConsoleEntry = decltype(&lumra_console_start);

// The module's entry; the loader's error otherwise. The module stays loaded for good.
Result<ConsoleEntry> LoadConsoleModule();

}  // namespace lumra
