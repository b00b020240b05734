// Random bytes from the kernel (getrandom), for object ids and the digest
// key. Drawn without OpenSSL's generator, whose state per thread outlives a
// thread of the ORB that is still running when the gateway ends.
#ifndef LM_GATEWAY_KERNEL_RANDOM_H_
#define LM_GATEWAY_KERNEL_RANDOM_H_

#include <cstddef>

namespace lm::gateway {

// Fills bytes[0, size) with random bytes; false when the kernel gives none.
bool FillWithKernelRandom(unsigned char* bytes, size_t size);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_KERNEL_RANDOM_H_
