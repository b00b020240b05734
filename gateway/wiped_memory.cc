// Wiping free: every block the gateway's C++ code (omniORB's and the
// standard library's included) or libxml2 gives back is overwritten first.
#include "gateway/wiped_memory.h"

#include <libxml/xmlmemory.h>
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>

namespace {

void WipeAndFree(void* block) noexcept {
  if (!block) return;
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

void* WipingRealloc(void* block, size_t size) {
  if (!block) return std::malloc(size);
  void* moved = std::malloc(size ? size : 1);
  if (!moved) return nullptr;
  const size_t old_size = malloc_usable_size(block);
  memcpy(moved, block, old_size < size ? old_size : size);
  WipeAndFree(block);
  return moved;
}

}  // namespace

// libstdc++'s operator new takes its memory from malloc, so these give it
// back there.
void operator delete(void* block) noexcept { WipeAndFree(block); }
void operator delete[](void* block) noexcept { WipeAndFree(block); }
void operator delete(void* block, std::size_t) noexcept { WipeAndFree(block); }
void operator delete[](void* block, std::size_t) noexcept {
  WipeAndFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  WipeAndFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  WipeAndFree(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  WipeAndFree(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  WipeAndFree(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  WipeAndFree(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  WipeAndFree(block);
}

namespace lm::gateway {

void WipeLibxml2Memory() {
  xmlMemSetup([](void* block) { WipeAndFree(block); }, std::malloc,
              WipingRealloc, [](const char* text) { return strdup(text); });
}

}  // namespace lm::gateway
