// The escaping that copies runs of bytes at once, held to the escaping one
// byte at a time: the row text of a field (AppendEscapedField) and the
// reply's attribute values (AppendAttributeValue), each in its vector form
// and its portable form, must give exactly the bytes the plain form gives on
// every byte value at every position relative to the 16-byte blocks, on
// every class of UTF-8 sequence (whole, cut, overlong, surrogate, beyond
// U+10FFFF, U+FFFE and U+FFFF) laid across the blocks' edges, on every
// seed of the fuzz corpus and on many random texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/row_text.h"
#include "gateway/reply_writer.h"
#include "tests/support/plain_escaping.h"

namespace lm {
namespace {

using Escape = void (*)(std::string_view, std::string*);

struct Form {
  const char* name;
  Escape fast;
  Escape portable;
  Escape plain;
};

const Form kForms[] = {
    {"row text", rowtext::AppendEscapedField,
     rowtext::AppendEscapedFieldPortable, test::AppendEscapedFieldPlain},
    {"attribute value", gateway::AppendAttributeValue,
     gateway::AppendAttributeValuePortable, test::AppendAttributeValuePlain},
};

// Checks one text with every form; the output is appended after a prefix,
// as the gateway appends to a reply being built.
void ExpectSame(std::string_view text, const std::string& label) {
  for (const Form& form : kForms) {
    std::string plain = "prefix";
    form.plain(text, &plain);
    std::string fast = "prefix";
    form.fast(text, &fast);
    std::string portable = "prefix";
    form.portable(text, &portable);
    ASSERT_EQ(fast, plain) << form.name << ", vector form: " << label;
    ASSERT_EQ(portable, plain) << form.name << ", portable form: " << label;
  }
}

// Plain ASCII filler that needs no escape in either form.
std::string Filler(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST(EscapeEquality, EveryByteValueAtEveryPositionOfTheBlocks) {
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t before = 0; before <= 48; ++before) {
      for (size_t after : {0, 1, 7, 15, 16, 17, 40}) {
        std::string text = Filler(before);
        text += static_cast<char>(byte);
        text += Filler(after);
        ExpectSame(text, "byte " + std::to_string(byte) + " after " +
                             std::to_string(before) + ", " +
                             std::to_string(after) + " behind");
      }
    }
    // The byte alone, twice, and as a whole block of itself.
    ExpectSame(std::string(1, static_cast<char>(byte)), "alone");
    ExpectSame(std::string(2, static_cast<char>(byte)), "twice");
    ExpectSame(std::string(33, static_cast<char>(byte)), "33 times");
  }
}

TEST(EscapeEquality, EveryPairOfByteValues) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string text = Filler(14);
      text += static_cast<char>(a);
      text += static_cast<char>(b);  // at the last byte of the first block
      text += Filler(3);
      ExpectSame(text, "pair " + std::to_string(a) + " " + std::to_string(b));
    }
  }
}

// One sequence of each class of UTF-8, well-formed or not.
std::vector<std::string> Sequences() {
  return {
      "\x7f",              // DEL
      "\xc2\x80",          // the first of two bytes
      "\xc3\xa9",          // e acute
      "\xdf\xbf",          // the last of two bytes
      "\xe0\xa0\x80",      // the first of three bytes
      "\xe2\x82\xac",      // euro sign
      "\xed\x9f\xbf",      // just below the surrogates
      "\xee\x80\x80",      // just above them
      "\xef\xbf\xbd",      // U+FFFD
      "\xef\xbf\xbe",      // U+FFFE, no XML character
      "\xef\xbf\xbf",      // U+FFFF, no XML character
      "\xf0\x90\x80\x80",  // the first of four bytes
      "\xf0\x9f\x98\x80",  // an emoji
      "\xf4\x8f\xbf\xbf",  // U+10FFFF
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\xed\xa0\x80",      // a surrogate
      "\xed\xbf\xbf",      // the last surrogate
      "\xc0\xaf",          // overlong
      "\xc1\xbf",          // overlong
      "\xe0\x9f\xbf",      // overlong three
      "\xf0\x8f\xbf\xbf",  // overlong four
      "\xc3",              // cut two
      "\xe2\x82",          // cut three
      "\xf0\x9f\x98",      // cut four
      "\x80",              // a lone continuation
      "\xbf\xbf",          // two continuations
      "\xf5\x80\x80\x80",  // an invalid lead
      "\xff",              // never in UTF-8
      "\xc3\xa9\xc3",      // whole, then cut
      "\xe2\x82\xac\x80",  // whole, then a stray continuation
      "\xc3\x28",          // a lead, then ASCII
  };
}

TEST(EscapeEquality, EveryClassOfUtf8SequenceAcrossTheBlockEdges) {
  for (const std::string& sequence : Sequences()) {
    for (size_t before = 0; before <= 34; ++before) {
      for (size_t after : {0, 1, 2, 3, 14, 15, 16, 17, 33}) {
        std::string text = Filler(before) + sequence + Filler(after);
        ExpectSame(text, Hex(sequence, HexCase::kLower) + " after " +
                             std::to_string(before));
        // Among specials of both forms on either side.
        std::string crowded =
            Filler(before) + "\\&" + sequence + "<\t" + Filler(after);
        ExpectSame(crowded, Hex(sequence, HexCase::kLower) + " crowded");
      }
    }
    // Many in a row, so that runs of non-ASCII cross every block edge.
    std::string repeated;
    for (int i = 0; i < 40; ++i) repeated += sequence;
    ExpectSame(repeated, Hex(sequence, HexCase::kLower) + " repeated");
  }
}

TEST(EscapeEquality, RandomTextsOfMixedBytes) {
  std::mt19937 random(18);
  const std::vector<std::string> sequences = Sequences();
  const std::string specials = "\\\t\n\r\b\f\v&<>\"'\x01\x7f";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t pieces = random() % 40;
    for (size_t p = 0; p < pieces; ++p) {
      switch (random() % 4) {
        case 0:
          text += Filler(random() % 40);
          break;
        case 1:
          text += sequences[random() % sequences.size()];
          break;
        case 2:
          text += specials[random() % specials.size()];
          break;
        default:
          text += static_cast<char>(random() % 256);
          break;
      }
    }
    ExpectSame(text, "random " + std::to_string(round) + ": " +
                         Hex(text, HexCase::kLower));
  }
}

TEST(EscapeEquality, LongFieldsOfPlainEscapeHeavyAndNonAsciiText) {
  std::string plain = Filler(25000);
  std::string heavy;
  while (heavy.size() < 25000) heavy += "a\\b\tc<d&e\"f'g\nh";
  std::string non_ascii;
  while (non_ascii.size() < 25000)
    non_ascii += "\xd0\x96\xe2\x82\xac x\xf0\x9f\x98\x80";
  ExpectSame(plain, "plain");
  ExpectSame(heavy, "escape-heavy");
  ExpectSame(non_ascii, "non-ASCII");
}

// Every seed of every fuzz target (replies, requests, settings files) as a
// field and as an attribute value.
TEST(EscapeEquality, EveryFileOfTheFuzzCorpus) {
  size_t files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(LM_TEST_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    for (size_t offset = 0; offset < 16 && offset <= text.size(); ++offset) {
      ExpectSame(std::string_view(text).substr(offset),
                 entry.path().string() + " from " + std::to_string(offset));
    }
    ++files;
  }
  EXPECT_GT(files, 20u);
}

// AppendRow gives exactly the fields joined as before.
TEST(EscapeEquality, RowsAreTheirFieldsEscapedOneByteAtATime) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    rowtext::ValueRow row;
    std::string expected;
    const size_t fields = 1 + random() % 6;
    for (size_t f = 0; f < fields; ++f) {
      if (f > 0) expected += '\t';
      if (random() % 5 == 0) {
        row.push_back(rowtext::FieldValue::Null());
        expected += "\\N";
        continue;
      }
      std::string text;
      const size_t size = random() % 50;
      for (size_t i = 0; i < size; ++i)
        text += static_cast<char>(random() % 256);
      test::AppendEscapedFieldPlain(text, &expected);
      row.push_back(rowtext::FieldValue::Text(text));
    }
    expected += '\n';
    std::string got;
    rowtext::AppendRow(row, &got);
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace lm
