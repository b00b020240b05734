// Random object ids.
#include "gateway/object_ids.h"

#include <errno.h>
#include <sys/random.h>

#include <stdexcept>

#include "common/hex.h"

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
  std::string id(prefix);
  id.push_back('-');
  AppendHex(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
      HexCase::kLower, &id);
  return id;
}

}  // namespace lm::gateway
