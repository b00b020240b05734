// Hexadecimal digits both ways.
#include "common/hex.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

// Encodes every byte value in one string and reads the digits back, then checks the digit reader
// alone on all 256 values. The round trip relies on byte b owning digits 2b and 2b+1.
TEST(Hex, WritesTwoDigitsAByteHighHalfFirstInEitherCase) {
  const std::string every_byte = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
  }();
  const std::string lower = Hex(every_byte, HexCase::kLower);
  ASSERT_EQ(lower.size(), 512u);
  EXPECT_EQ(lower.substr(0, 8), "00010203");
  EXPECT_EQ(lower.substr(2 * 0xA5, 2), "a5");
  EXPECT_EQ(lower.substr(510), "ff");
  EXPECT_EQ(Hex("\x0f\xf0 ", HexCase::kUpper), "0FF020");
  EXPECT_EQ(Hex("", HexCase::kLower), "");
  // Starts non-empty to show that AppendHex adds to the string and keeps what was there.
  std::string out = "\\x";
  AppendHex("\xde\xad", HexCase::kLower, &out);
  EXPECT_EQ(out, "\\xdead");
  // Read back, every byte comes out as it went in.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(
        HexDigitValue(lower[2 * b]) * 16 + HexDigitValue(lower[2 * b + 1]), b);
  }
}

TEST(Hex, ReadsDigitsOfEitherCaseAndNothingElse) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const char ch = static_cast<char>(c);
    // A byte that is no digit gives -1, since 0 is already the value of '0'.
    int expected = -1;
    if (ch >= '0' && ch <= '9') expected = ch - '0';
    if (ch >= 'a' && ch <= 'f') expected = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') expected = ch - 'A' + 10;
    EXPECT_EQ(HexDigitValue(ch), expected);
  }
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('F'), 15);
}

TEST(Hex, ReadsBytesBackFromPairsOfDigitsAndRefusesAnythingElseWhole) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (HexCase letters : {HexCase::kLower, HexCase::kUpper}) {
    std::string out = "kept";
    ASSERT_TRUE(AppendBytesOfHex(Hex(every_byte, letters), &out));
    EXPECT_EQ(out, "kept" + every_byte);
  }
  std::string out;
  EXPECT_TRUE(AppendBytesOfHex("", &out));
  EXPECT_TRUE(AppendBytesOfHex("dEaD", &out));
  EXPECT_EQ(out, "\xde\xad");
  // An odd length, or any character that is no digit anywhere, refuses the
  // whole text and leaves what was there.
  for (const char* bad : {"a", "abc", "0g", "g0", " 1", "1 ", "\\x00", "-1",
                          "+1", "00\xff", "0000000000000000000000000000000x"}) {
    SCOPED_TRACE(bad);
    std::string kept = "before";
    EXPECT_FALSE(AppendBytesOfHex(bad, &kept));
    EXPECT_EQ(kept, "before");
  }
}

}  // namespace
}  // namespace lm
