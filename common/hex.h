// Hexadecimal digits, both ways: the one table of digits that the gateway's
// object ids, the row text's escapes and binary values, and the driver's
// binary-to-character conversion write with, and the one reading of a digit.
// Pure functions, thread-safe.
#ifndef LM_COMMON_HEX_H_
#define LM_COMMON_HEX_H_

#include <string>
#include <string_view>

namespace lm {

enum class HexCase { kLower, kUpper };  // of the digits a to f

// The value of the hex digit c (0-9, a-f, A-F), or -1 when c is none.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends two hex digits for each byte of bytes, the high half first.
void AppendHex(std::string_view bytes, HexCase letters, std::string* out);

// Appends the bytes that the pairs of hex digits of hex (either case) stand
// for, the high half first. False, with *out as it was, when hex has an odd
// length or a character that is no hex digit.
bool AppendBytesOfHex(std::string_view hex, std::string* out);

// The two hex digits of each byte of bytes.
std::string Hex(std::string_view bytes, HexCase letters);

}  // namespace lm

#endif  // LM_COMMON_HEX_H_
