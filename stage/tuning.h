#pragma once
// Process-wide settings the stage makes before it listens: how the heap returns memory and how
// many files may be open.

namespace lumra {

// Peers' records and pictures come and go in large buffers; with glibc's sliding threshold,
// freed ones would stay in the heap and the stage's memory would only ever grow. Fixed, large
// blocks are mapped on their own and go back to the system when freed.
void returnLargeBlocks();

// Each connection holds a descriptor until its record is complete, and idle peers may keep
// hundreds open: takes all the open files the hard limit allows, not just the soft share that a
// desktop session hands out (often 1024), so that their number does not stop the intake.
void raiseFileLimit();

}  // namespace lumra
