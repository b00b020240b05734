// How much freed memory at the end of a heap the gateway keeps instead of
// giving it back to the kernel. Every fetch trip's reply (some tens of kB)
// is built, copied into the ORB's sequence and freed by whichever ORB or
// read-ahead thread handles it; with glibc's default threshold the freed end
// of a thread's heap goes back to the kernel (madvise) nearly every trip and
// the next trip faults it in again: with 16 clients fetching, some 70,000
// page faults a second and a tenth more processor time per row.
#ifndef LM_GATEWAY_HEAP_TAILS_H_
#define LM_GATEWAY_HEAP_TAILS_H_

#include <cstddef>

namespace lm::gateway {

// A heap's freed end up to this size stays with it.
inline constexpr size_t kKeptHeapTailBytes = size_t{1} << 20;

// Sets the allocator's trim threshold to kKeptHeapTailBytes, and the size
// from which blocks are mapped on their own to the same (which the trim
// setting would otherwise freeze at 128 kB), unless GLIBC_TUNABLES sets
// either for this run. Call before the ORB starts its threads.
void KeepFreedHeapTails();

}  // namespace lm::gateway

#endif  // LM_GATEWAY_HEAP_TAILS_H_
