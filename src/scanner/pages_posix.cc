/*
 * Gets private pages from mmap, outside the malloc heap; the heap trim does something under glibc
 * only.
 */
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "scanner/pages.h"

namespace tidyhawk::scanner {

void* MapPages(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap fails with MAP_FAILED, which is not null.
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* p, size_t bytes) {
  if (p) ::munmap(p, bytes);
}

void ReleaseFreePages() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tidyhawk::scanner
