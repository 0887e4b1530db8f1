#pragma once
// Heap housekeeping.

namespace zorvu {

// Hands the allocator's free pages back to the system. A configuration load parses the whole
// file into a document several times the size of what stays; without this the freed document
// stays in the process's resident set for as long as it runs.
void ReleaseFreeMemory();

}  // namespace zorvu
