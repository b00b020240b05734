// Hexadecimal digits from one table a case.
#include "common/hex.h"

namespace lm {

// Splits each byte into two halves that index a table of 16 digits, so 0x2f becomes "2f"; reading
// it as unsigned char keeps bytes above 0x7f from giving a negative index.
void AppendHex(std::string_view bytes, HexCase letters, std::string* out) {
  const char* digits =
      letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  out->reserve(out->size() + 2 * bytes.size());
  for (unsigned char byte : bytes) {
    out->push_back(digits[byte >> 4]);
    out->push_back(digits[byte & 0x0f]);
  }
}

std::string Hex(std::string_view bytes, HexCase letters) {
  std::string out;
  AppendHex(bytes, letters, &out);
  return out;
}

}  // namespace lm
