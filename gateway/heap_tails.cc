// The allocator setting of dozod-gateway's process (heap_tails.h): glibc's
// trim and mmap thresholds raised so that a thread's heap keeps the memory
// each fetch trip frees instead of handing it back to the kernel and
// faulting it in again on the next trip. It is a file of its own because it
// is a process-wide choice made once at the start, as the wipe of libxml2's
// memory (wiped_memory.cc) is, and only the gateway's program makes it: the
// libraries its code shares with the tests leave the allocator as it is.
#include "gateway/heap_tails.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace lm::gateway {

void KeepFreedHeapTails() {
  // An operator's own GLIBC_TUNABLES choice stands.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  // Naming just one of the two leaves both alone.
  if (tunables && (std::strstr(tunables, "malloc.trim_threshold") ||
                   std::strstr(tunables, "malloc.mmap_threshold"))) {
    return;
  }
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTailBytes));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptHeapTailBytes));
}

}  // namespace lm::gateway
