#ifndef BLACKLIB_PROCESSMEMORY_H
#define BLACKLIB_PROCESSMEMORY_H

namespace BlackLib {

// The controller's forty-odd threads allocate and free short strings all
// day. Left to its defaults the allocator gives them up to eight arenas per
// core and keeps what they free, scattered through them: over weeks the
// process grows by tens of kB a day with no more live data.

// Called once at start, before any thread: the threads share two arenas.
void limitAllocatorArenas();

// Hands the allocator's free pages back to the system; a few milliseconds,
// called once per status slot.
void returnFreeMemory();

}  // namespace BlackLib

#endif
