/*
 * Returns the heap's unused memory to the system through glibc's malloc_trim.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace zorvu {

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace zorvu
