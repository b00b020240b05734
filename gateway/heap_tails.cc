/*
 * Raises two glibc malloc thresholds to 1 MiB for the whole process, unless the environment
 * already names one of them.
 */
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
