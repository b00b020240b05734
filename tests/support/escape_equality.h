// The checks that hold an escaping which copies runs of bytes at once to
// the same escaping one byte at a time: its vector form and its portable
// form must give exactly the bytes the plain form gives on every byte value
// at every position relative to the 16-byte blocks, on every pair of byte
// values, on every class of UTF-8 sequence (whole, cut, overlong, surrogate,
// beyond U+10FFFF, U+FFFE and U+FFFF) laid across the blocks' edges, on
// long texts, on many random texts and on every seed of the fuzz corpus.
// The tests of each escaping (the row text's field, the reply's attribute
// value) run them on their own forms. A failure is a test failure naming
// the form and the text.
#ifndef LM_TESTS_SUPPORT_ESCAPE_EQUALITY_H_
#define LM_TESTS_SUPPORT_ESCAPE_EQUALITY_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace lm::test {

using Escape = void (*)(std::string_view text, std::string* out);

// The three forms of one escaping, each appending to out.
struct EscapeForms {
  const char* name;  // "row text", "attribute value"
  Escape fast;       // the vector form, as the product calls it
  Escape portable;   // the form without SSE2
  Escape plain;      // one byte at a time (tests/support/plain_escaping.h)
};

// The forms by their name, in the names of the tests.
inline void PrintTo(const EscapeForms& forms, std::ostream* out) {
  *out << forms.name;
}

// Checks text with every form; the output is appended after a prefix, as
// the gateway appends to a reply being built. label names the text.
void ExpectSameEscaping(const EscapeForms& forms, std::string_view text,
                        const std::string& label);

// The checks, each a test of the suite EscapeEquality on the forms it is
// given: a test program instantiates it once for each escaping it holds,
//   using test::EscapeEquality;
//   INSTANTIATE_TEST_SUITE_P(RowText, EscapeEquality,
//                            ::testing::Values(kFieldForms));
// (its tests are compiled into the program with lm_escape_equality).
class EscapeEquality : public ::testing::TestWithParam<EscapeForms> {};

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_ESCAPE_EQUALITY_H_
