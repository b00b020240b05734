// Random object ids.
#include "gateway/object_ids.h"

#include <errno.h>
#include <sys/random.h>

#include <stdexcept>

namespace lm::gateway {

std::string NewObjectId(std::string_view prefix) {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for an object id");
    }
    filled += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  id.push_back('-');
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

}  // namespace lm::gateway
