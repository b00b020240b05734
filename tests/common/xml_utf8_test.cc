// UTF-8 and the characters of XML: one sequence at a time (its code point,
// its length, what XML allows), and the check of whole texts: each rule on
// both sides, at every position within and across the blocks the vector
// form reads, and the vector form against the portable one on random texts.
#include "common/xml_utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/hex.h"

namespace lm {
namespace {

struct Check {
  bool fast;
  bool portable;
};

// Both forms on text, followed by the padding they need.
Check Both(const std::string& text) {
  std::string padded = text + std::string(kXmlUtf8Padding, '\0');
  return {IsXmlUtf8(padded.data(), text.size()),
          IsXmlUtf8Portable(padded.data(), text.size())};
}

struct SequenceCase {
  const char* name;
  std::string bytes;
  bool valid;
};

const SequenceCase kSequences[] = {
    {"ASCII and controls", std::string("a\x01\x7f", 3), true},
    {"the first two-byte character", "\xc2\x80", true},
    {"the last two-byte character", "\xdf\xbf", true},
    {"the first three-byte character", "\xe0\xa0\x80", true},
    {"the last before the surrogates", "\xed\x9f\xbf", true},
    {"the first after the surrogates", "\xee\x80\x80", true},
    {"U+FFFD", "\xef\xbf\xbd", true},
    {"the first four-byte character", "\xf0\x90\x80\x80", true},
    {"the last character", "\xf4\x8f\xbf\xbf", true},
    {"characters in a row", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe6\x97\xa5",
     true},
    {"U+FFFE", "\xef\xbf\xbe", false},
    {"U+FFFF", "\xef\xbf\xbf", false},
    {"an overlong two-byte form of /", "\xc0\xaf", false},
    {"the last overlong two-byte form", "\xc1\xbf", false},
    {"an overlong three-byte form", "\xe0\x9f\xbf", false},
    {"an overlong four-byte form", "\xf0\x8f\xbf\xbf", false},
    {"the first surrogate", "\xed\xa0\x80", false},
    {"the last surrogate", "\xed\xbf\xbf", false},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
    {"a lead byte F5", "\xf5\x80\x80\x80", false},
    {"a lead byte F8", "\xf8\x88\x80\x80\x80", false},
    {"the byte FE", "\xfe", false},
    {"the byte FF", "\xff", false},
    {"a lone continuation byte", "\x80", false},
    {"a last lone continuation byte", "\xbf", false},
    {"a continuation too many", "\xc3\xa9\xa9", false},
    {"a two-byte sequence cut short", "\xc3", false},
    {"a three-byte sequence cut after one byte", "\xe2", false},
    {"a three-byte sequence cut after two bytes", "\xe2\x82", false},
    {"a four-byte sequence cut after three bytes", "\xf0\x9f\x98", false},
    {"a lead byte where a continuation must be", "\xe2\xc3\xa9", false},
    {"ASCII where a continuation must be",
     "\xf0\x9f"
     "a\x80",
     false},
};

TEST(XmlUtf8, EachRuleHoldsAtEveryPositionOfTheBlocks) {
  // Offsets across the first two 64-byte stretches, and tails from none
  // (the sequence ends the text) to more than one stretch of ASCII after.
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(c.name);
    for (size_t offset = 0; offset <= 130; ++offset) {
      for (size_t tail : {0, 1, 2, 3, 15, 16, 17, 63, 64, 65, 140}) {
        std::string text =
            std::string(offset, 'a') + c.bytes + std::string(tail, 'b');
        Check check = Both(text);
        ASSERT_EQ(check.fast, c.valid)
            << "vector form, offset " << offset << ", tail " << tail;
        ASSERT_EQ(check.portable, c.valid)
            << "portable form, offset " << offset << ", tail " << tail;
      }
    }
  }
}

TEST(XmlUtf8, AnErrorAnywhereInALongValidTextIsFound) {
  // Valid non-ASCII text on both sides, so that every block around the
  // error is looked into rather than passed over as ASCII.
  std::string filler;
  while (filler.size() < 300) filler += "\xc3\xa9t\xc3\xa9 \xe2\x82\xac ";
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(c.name);
    for (size_t at = 0; at <= 200; at += 7) {
      // Cut the filler only between characters.
      size_t cut = at;
      while (cut > 0 &&
             (static_cast<unsigned char>(filler[cut]) & 0xC0) == 0x80) {
        --cut;
      }
      std::string text = filler.substr(0, cut) + c.bytes + filler.substr(cut);
      Check check = Both(text);
      ASSERT_EQ(check.fast, c.valid) << "vector form at " << cut;
      ASSERT_EQ(check.portable, c.valid) << "portable form at " << cut;
    }
  }
}

TEST(XmlUtf8, TheEmptyTextIsValid) {
  Check check = Both("");
  EXPECT_TRUE(check.fast);
  EXPECT_TRUE(check.portable);
}

TEST(XmlUtf8, TheVectorFormAgreesWithThePortableOneOnRandomTexts) {
  // Bytes of every class, the lead bytes and their edges most often.
  static const unsigned char kBytes[] = {
      'a',  ' ',  0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbe,
      0xbf, 0xc0, 0xc1, 0xc2, 0xc3, 0xdf, 0xe0, 0xe2, 0xed, 0xee,
      0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xf8, 0xfe, 0xff};
  uint64_t state = 20240611;
  auto next = [&state] {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  int valid = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text(next() % 150, 'a');
    // Mostly ASCII with a few other bytes, so that a good share is valid.
    size_t others = next() % 6;
    for (size_t k = 0; k < others && !text.empty(); ++k) {
      text[next() % text.size()] =
          static_cast<char>(kBytes[next() % sizeof kBytes]);
    }
    Check check = Both(text);
    ASSERT_EQ(check.fast, check.portable) << Hex(text, HexCase::kLower);
    valid += check.portable;
  }
  // Both verdicts come often enough to mean something.
  EXPECT_GT(valid, 20000);
  EXPECT_LT(valid, 180000);
}

// --- One sequence at a time -------------------------------------------------

struct OneSequenceCase {
  const char* name;
  std::string bytes;
  size_t utf8_length;  // what DecodeUtf8 gives
  char32_t code;       // its code point, when utf8_length > 0
  size_t xml_length;   // what XmlCharLength gives at 0
};

const OneSequenceCase kOneSequences[] = {
    {"a letter", "A", 1, U'A', 1},
    {"tab, newline and carriage return", "\t", 1, U'\t', 1},
    {"another C0 control", "\x01", 1, 0x01, 0},
    {"NUL", std::string(1, '\0'), 1, 0, 0},
    {"the last two-byte character", "\xDF\xBF", 2, 0x7FF, 2},
    {"an overlong two-byte form", "\xC0\xAF", 0, 0, 0},
    {"C1, overlong too", "\xC1\xBF", 0, 0, 0},
    {"a three-byte character", "\xE2\x82\xAC", 3, 0x20AC, 3},
    {"an overlong three-byte form", "\xE0\x9F\xBF", 0, 0, 0},
    {"a surrogate", "\xED\xA0\x80", 0, 0, 0},
    {"the last character before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF, 3},
    {"U+FFFE, UTF-8 but no XML character", "\xEF\xBF\xBE", 3, 0xFFFE, 0},
    {"U+FFFF, UTF-8 but no XML character", "\xEF\xBF\xBF", 3, 0xFFFF, 0},
    {"a four-byte character", "\xF0\x9F\x98\x80", 4, 0x1F600, 4},
    {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0, 0, 0},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 0},
    {"a lead byte F5", "\xF5\x80\x80\x80", 0, 0, 0},
    {"a lone continuation byte", "\x80", 0, 0, 0},
    {"a sequence cut short", "\xE2\x82", 0, 0, 0},
    {"a sequence broken by ASCII",
     "\xE2\x82"
     "A",
     0, 0, 0},
    {"only the first sequence counts", "\xC3\xA9\xFF", 2, 0xE9, 2},
};

TEST(Utf8Sequence, DecodesWellFormedSequencesOnlyAndXmlAllowsItsCharacters) {
  for (const OneSequenceCase& c : kOneSequences) {
    SCOPED_TRACE(c.name);
    char32_t code = 0xDEAD;
    EXPECT_EQ(DecodeUtf8(c.bytes.data(), c.bytes.size(), &code), c.utf8_length);
    if (c.utf8_length > 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(XmlCharLength(c.bytes, 0), c.xml_length);
  }
  char32_t code;
  EXPECT_EQ(DecodeUtf8("", 0, &code), 0u);
}

TEST(Utf8Sequence, TheWholeTextCheckAgreesWithXmlCharLengthOnEveryCase) {
  for (const OneSequenceCase& c : kOneSequences) {
    SCOPED_TRACE(c.name);
    // Control characters are left to the strict reader's scans.
    const bool control =
        c.utf8_length == 1 && static_cast<unsigned char>(c.bytes[0]) < 0x20;
    std::string text = c.bytes.substr(0, c.utf8_length ? c.utf8_length : 4);
    const bool expected = control || (c.xml_length > 0);
    const Check check = Both(text);
    EXPECT_EQ(check.fast, expected);
    EXPECT_EQ(check.portable, expected);
  }
}

}  // namespace
}  // namespace lm
