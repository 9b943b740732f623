// Whole pages straight from the system, for the large blocks a scan keeps.
// Taking them past malloc keeps them out of the per-thread heaps, where
// every walker thread's short-lived allocations would otherwise pin them
// apart, and freeing one hands its memory back at once.
#pragma once

#include <cstddef>

namespace tidyhawk::scanner {

// Null when the system refuses.
void* MapPages(size_t bytes);
void UnmapPages(void* p, size_t bytes);
// Gives the heap's free pages back to the system (after the walks, whose
// threads leave much of what they used free but held).
void ReleaseFreePages();

}  // namespace tidyhawk::scanner
