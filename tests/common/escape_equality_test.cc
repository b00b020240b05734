// The row text's escaping of a field (AppendEscapedField), which copies runs
// of bytes at once, held to the escaping one byte at a time in its vector
// form and its portable form (the tests of EscapeEquality,
// tests/support/escape_equality.h), and the rows AppendRow joins of such
// fields.
#include "tests/support/escape_equality.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/row_text.h"
#include "tests/support/plain_escaping.h"

namespace lm {
namespace {

using test::EscapeEquality;

INSTANTIATE_TEST_SUITE_P(RowText, EscapeEquality,
                         ::testing::Values(test::EscapeForms{
                             "row text", rowtext::AppendEscapedField,
                             rowtext::AppendEscapedFieldPortable,
                             test::AppendEscapedFieldPlain}));

// AppendRow gives exactly the fields joined as before.
TEST(RowTextEscape, RowsAreTheirFieldsEscapedOneByteAtATime) {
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
