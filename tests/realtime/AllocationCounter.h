#pragma once

// Counts heap allocations made by the calling thread (malloc, calloc, realloc and everything built
// on them, operator new included). Only in the binary that interposes malloc: ZelRealtimeTests.
void countAllocationsOnThisThread (bool on); // turning it on resets the count
long allocationsOnThisThread();
