// Hexadecimal digits from one table a case.
#include "common/hex.h"

#include <cstring>

namespace lm {
namespace {

// Each byte's two digits, the high half first, a table a case: one load a
// byte in place of two shifts and two loads.
struct DigitPairs {
  char pairs[256][2];
};
constexpr DigitPairs MakeDigitPairs(const char* digits) {
  DigitPairs table{};
  for (int byte = 0; byte < 256; ++byte) {
    table.pairs[byte][0] = digits[byte >> 4];
    table.pairs[byte][1] = digits[byte & 0x0f];
  }
  return table;
}
constexpr DigitPairs kLowerPairs = MakeDigitPairs("0123456789abcdef");
constexpr DigitPairs kUpperPairs = MakeDigitPairs("0123456789ABCDEF");

// Each character's value as a hex digit, 0x80 for a character that is none.
struct DigitValues {
  unsigned char values[256];
};
constexpr DigitValues MakeDigitValues() {
  DigitValues table{};
  for (int c = 0; c < 256; ++c) {
    table.values[c] = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 0x80;
  }
  return table;
}
constexpr DigitValues kDigitValues = MakeDigitValues();

}  // namespace

void AppendHex(std::string_view bytes, HexCase letters, std::string* out) {
  const DigitPairs& table =
      letters == HexCase::kLower ? kLowerPairs : kUpperPairs;
  const size_t start = out->size();
  out->resize(start + 2 * bytes.size());
  char* o = out->data() + start;
  for (unsigned char byte : bytes) {
    std::memcpy(o, table.pairs[byte], 2);
    o += 2;
  }
}

bool AppendBytesOfHex(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  const size_t start = out->size();
  out->resize(start + hex.size() / 2);
  char* o = out->data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(hex.data());
  // The bits of every value looked up, or'ed: 0x80 marks a non-digit. One
  // test at the end, not a branch a byte.
  unsigned seen = 0;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const unsigned high = kDigitValues.values[p[i]];
    const unsigned low = kDigitValues.values[p[i + 1]];
    seen |= high | low;
    *o++ = static_cast<char>(high << 4 | low);
  }
  if ((seen & 0x80) != 0) {
    out->resize(start);
    return false;
  }
  return true;
}

std::string Hex(std::string_view bytes, HexCase letters) {
  std::string out;
  AppendHex(bytes, letters, &out);
  return out;
}

}  // namespace lm
