#pragma once
// Counts heap allocations (global operator new) made while counting is on; link
// alloc_counter.cpp into the executable to replace operator new.

namespace lumra::test {

void StartCountingAllocations();
// Stops counting and returns the number of allocations since the start.
long StopCountingAllocations();

}  // namespace lumra::test
