#pragma once
// The greeting at start: the product name and a credit line, fed through the intake like any
// record from the network.

#include "base/error.h"
#include "event/event.h"

namespace lumra {

class EventGenerator;

// Queues and posts the two splash records. Main thread, once, before the first iteration.
Result<void> Splash(EventGenerator& generator);

// The intake's queue-and-post step for a record made on the main thread.
Result<void> send(EventGenerator& generator, Event event);

}  // namespace lumra
