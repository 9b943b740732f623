#include <windows.h>

#include "scanner/pages.h"

namespace tidyhawk::scanner {

void* MapPages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void UnmapPages(void* p, size_t) {
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

// The heap returns what it can by itself.
void ReleaseFreePages() {}

}  // namespace tidyhawk::scanner
