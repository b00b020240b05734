// Random bytes from the kernel.
#include "gateway/kernel_random.h"

#include <errno.h>
#include <sys/random.h>

namespace lm::gateway {

bool FillWithKernelRandom(unsigned char* bytes, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(bytes + filled, size - filled, 0);
    if (n < 0) {
      // A signal before any byte came is no failure.
      if (errno == EINTR) continue;
      return false;
    }
    // One call may return fewer bytes than asked; the next continues behind them.
    filled += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace lm::gateway
