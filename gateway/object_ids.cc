// Random object ids.
#include "gateway/object_ids.h"

#include <stdexcept>

#include "common/hex.h"
#include "gateway/kernel_random.h"

namespace lm::gateway {

std::string NewObjectId(std::string_view prefix) {
  unsigned char bytes[16];
  // On failure bytes may be partly uninitialized, so no id is made from it.
  if (!FillWithKernelRandom(bytes, sizeof bytes)) {
    throw std::runtime_error("no random bytes for an object id");
  }
  std::string id(prefix);
  id.push_back('-');
  // Two digits a byte: a 7-character prefix gives 7 + 1 + 32 = 40 characters.
  AppendHex(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
      HexCase::kLower, &id);
  return id;
}

}  // namespace lm::gateway
