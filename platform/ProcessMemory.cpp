/*
 * Caps malloc at two arenas and hands freed heap back to the system.
 */
#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace BlackLib {

namespace {
const int ALLOCATOR_ARENAS = 2;
}

void limitAllocatorArenas() { ::mallopt(M_ARENA_MAX, ALLOCATOR_ARENAS); }

void returnFreeMemory() { ::malloc_trim(0); }

}  // namespace BlackLib
