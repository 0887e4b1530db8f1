#pragma once
// Heap housekeeping.

namespace zorvu {

// Hands the allocator's free pages back to the system (glibc keeps them otherwise). Called
// after work that frees much at once: a configuration load (its parsed document is several
// times the size of what stays) and a log-pipe reader leaving.
void ReleaseFreeMemory();

}  // namespace zorvu
