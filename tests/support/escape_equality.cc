// The texts an escaping's forms are held equal on, as the tests of
// EscapeEquality.
#include "tests/support/escape_equality.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/hex.h"

#ifndef LM_TEST_FUZZ_CORPUS
#error "LM_TEST_FUZZ_CORPUS must name the fuzz corpus folder"
#endif

namespace lm::test {
namespace {

// Plain ASCII filler that needs no escape in either escaping.
std::string Filler(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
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

}  // namespace

void ExpectSameEscaping(const EscapeForms& forms, std::string_view text,
                        const std::string& label) {
  std::string plain = "prefix";
  forms.plain(text, &plain);
  std::string fast = "prefix";
  forms.fast(text, &fast);
  std::string portable = "prefix";
  forms.portable(text, &portable);
  ASSERT_EQ(fast, plain) << forms.name << ", vector form: " << label;
  ASSERT_EQ(portable, plain) << forms.name << ", portable form: " << label;
}

TEST_P(EscapeEquality, EveryByteValueAtEveryPositionOfTheBlocks) {
  const EscapeForms& forms = GetParam();
  for (int byte = 0; byte < 256; ++byte) {
    for (size_t before = 0; before <= 48; ++before) {
      for (size_t after : {0, 1, 7, 15, 16, 17, 40}) {
        std::string text = Filler(before);
        text += static_cast<char>(byte);
        text += Filler(after);
        ExpectSameEscaping(forms, text,
                           "byte " + std::to_string(byte) + " after " +
                               std::to_string(before) + ", " +
                               std::to_string(after) + " behind");
      }
    }
    // The byte alone, twice, and as a whole block of itself.
    ExpectSameEscaping(forms, std::string(1, static_cast<char>(byte)), "alone");
    ExpectSameEscaping(forms, std::string(2, static_cast<char>(byte)), "twice");
    ExpectSameEscaping(forms, std::string(33, static_cast<char>(byte)),
                       "33 times");
  }
}

TEST_P(EscapeEquality, EveryPairOfByteValues) {
  const EscapeForms& forms = GetParam();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string text = Filler(14);
      text += static_cast<char>(a);
      text += static_cast<char>(b);  // at the last byte of the first block
      text += Filler(3);
      ExpectSameEscaping(forms, text,
                         "pair " + std::to_string(a) + " " + std::to_string(b));
    }
  }
}

TEST_P(EscapeEquality, EveryClassOfUtf8SequenceAcrossTheBlockEdges) {
  const EscapeForms& forms = GetParam();
  for (const std::string& sequence : Sequences()) {
    for (size_t before = 0; before <= 34; ++before) {
      for (size_t after : {0, 1, 2, 3, 14, 15, 16, 17, 33}) {
        std::string text = Filler(before) + sequence + Filler(after);
        ExpectSameEscaping(forms, text,
                           Hex(sequence, HexCase::kLower) + " after " +
                               std::to_string(before));
        // Among specials of both escapings on either side.
        std::string crowded =
            Filler(before) + "\\&" + sequence + "<\t" + Filler(after);
        ExpectSameEscaping(forms, crowded,
                           Hex(sequence, HexCase::kLower) + " crowded");
      }
    }
    // Many in a row, so that runs of non-ASCII cross every block edge.
    std::string repeated;
    for (int i = 0; i < 40; ++i) repeated += sequence;
    ExpectSameEscaping(forms, repeated,
                       Hex(sequence, HexCase::kLower) + " repeated");
  }
}

TEST_P(EscapeEquality, RandomTextsOfMixedBytes) {
  const EscapeForms& forms = GetParam();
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
    ExpectSameEscaping(
        forms, text,
        "random " + std::to_string(round) + ": " + Hex(text, HexCase::kLower));
  }
}

TEST_P(EscapeEquality, LongTextsOfPlainEscapeHeavyAndNonAsciiText) {
  const EscapeForms& forms = GetParam();
  std::string plain = Filler(25000);
  std::string heavy;
  while (heavy.size() < 25000) heavy += "a\\b\tc<d&e\"f'g\nh";
  std::string non_ascii;
  while (non_ascii.size() < 25000)
    non_ascii += "\xd0\x96\xe2\x82\xac x\xf0\x9f\x98\x80";
  ExpectSameEscaping(forms, plain, "plain");
  ExpectSameEscaping(forms, heavy, "escape-heavy");
  ExpectSameEscaping(forms, non_ascii, "non-ASCII");
}

// Every seed of every fuzz target (replies, requests, settings files), from
// each of its first 16 offsets.
TEST_P(EscapeEquality, EveryFileOfTheFuzzCorpus) {
  const EscapeForms& forms = GetParam();
  size_t files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(LM_TEST_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    for (size_t offset = 0; offset < 16 && offset <= text.size(); ++offset) {
      ExpectSameEscaping(
          forms, std::string_view(text).substr(offset),
          entry.path().string() + " from " + std::to_string(offset));
    }
    ++files;
  }
  EXPECT_GT(files, 20u);
}

}  // namespace lm::test
