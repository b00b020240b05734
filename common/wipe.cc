// Overwrites with explicit_bzero(), which the compiler does not drop.
#include "common/wipe.h"

#include <string.h>

namespace lm {

void WipeBytes(void* bytes, size_t size) {
  if (bytes != nullptr && size != 0) ::explicit_bzero(bytes, size);
}

void WipeString(std::string* text) {
  WipeBytes(text->data(), text->size());
  text->clear();
}

}  // namespace lm
