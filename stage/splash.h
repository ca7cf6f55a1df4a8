#pragma once
// The greeting at start: the product name and a credit line, queued like records from the
// network.

#include "event/event.h"

namespace lumra {

class ActQueue;

// Queues the two splash records. Main thread, once, before the intake starts.
void Splash(ActQueue& acts);

}  // namespace lumra
