// The two conversions of the result records, and the name tables that route
// reply values into fields.
#include "bridge/record_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace lm {
namespace {

// Feeds values to the two conversions and to the record fillers and compares the fields, in places
// down to the bytes behind the text. Most records start out with a known fill, so a field that was
// not named, or a byte written past the end, stands out. A filler is bound to one record and takes
// name and value pairs one at a time, as they come in a reply.
struct DecimalCase {
  const char* value;
  int32_t expected;
};

TEST(ParseDecimal, ReadsLikeASignedDecimalConversion) {
  // Blanks before the sign are skipped, digits are read up to the first other character, and no
  // digits give 0: "12abc" is 12, "0x1A" stops at the x and is 0. Values out of range end at the
  // nearest limit, so "99999999999" becomes 2147483647.
  const DecimalCase cases[] = {
      {"7", 7},
      {"12abc", 12},
      {"   7", 7},
      {"\t\n-42", -42},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {" - 3", 0},
      {"3 4", 3},
      {"0x1A", 0},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"99999999999", INT32_MAX},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseDecimal(c.value), c.expected);
  }
}

TEST(CopyText, CutsAtTheWidthLessOneAndFillsWithNuls) {
  char field[8];
  std::memset(field, 'x', sizeof field);
  CopyText("abc", field, sizeof field);
  // The length 8 is given because the literal would otherwise end at its first NUL.
  EXPECT_EQ(std::string(field, sizeof field), std::string("abc\0\0\0\0\0", 8));

  // Ten characters into a field of 8: seven are kept and the last byte is NUL.
  CopyText("abcdefghij", field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), std::string("abcdefg\0", 8));

  CopyText("", field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), std::string(8, '\0'));

  // A reply value that is absent reads as a view without a pointer.
  std::memset(field, 'x', sizeof field);
  CopyText(std::string_view(), field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), std::string(8, '\0'));
}

TEST(RecordFiller, FillsOnlyTheNamedFieldsAndTheLastOccurrenceWins) {
  ConnectionResult result;
  std::memset(&result, 0x7f, sizeof result);
  result.env_handle = result.connection_handle = result.port_number = -1;
  result.no_of_result_sets = result.native_error_code = -1;
  RecordFiller filler = ConnectionResultFiller(&result);
  filler.OnArg("server_id", std::string(40, 's'));
  filler.OnArg("error", "first");
  filler.OnArg("error", "second");
  filler.OnArg("Error", "ignored: names compare with case");
  filler.OnArg("unknown", "ignored");

  EXPECT_EQ(result.env_handle, -1);
  EXPECT_EQ(result.connection_handle, -1);
  EXPECT_EQ(result.port_number, -1);
  EXPECT_EQ(result.no_of_result_sets, -1);
  EXPECT_EQ(result.native_error_code, -1);
  // 40 characters go in and 32 stay.
  EXPECT_EQ(std::string(result.server_id), std::string(32, 's'));
  EXPECT_STREQ(result.error, "second");
  EXPECT_EQ(result.information[0], 0x7f) << "information was not named";
}

TEST(RecordFiller, InformationOfExactlyTheWidthLessOneArrivesWhole) {
  // The array right after the record catches a write past its end; a value of 25001 characters is
  // the shortest that has to be cut.
  struct Guarded {
    FetchResult result;
    char after[64];
  } guarded;
  std::memset(&guarded, 0x55, sizeof guarded);
  RecordFiller filler = FetchResultFiller(&guarded.result);

  filler.OnArg("information", std::string(25000, 'i'));
  EXPECT_EQ(std::strlen(guarded.result.information), 25000u);
  EXPECT_EQ(guarded.result.information[25000], '\0');

  filler.OnArg("information", std::string(25001, 'j'));
  EXPECT_EQ(std::string(guarded.result.information), std::string(25000, 'j'));
  for (char byte : guarded.after)
    ASSERT_EQ(byte, 0x55) << "written past the record";
}

TEST(RecordFiller, StatementResultTakesItsSixNames) {
  StatementResult result;
  std::memset(&result, 0, sizeof result);
  RecordFiller filler = StatementResultFiller(&result);
  filler.OnArg("class_name", "ResultSet");
  filler.OnArg("no_of_columns", "12abc");
  filler.OnArg("display_column", "a\tINTEGER");
  filler.OnArg("VEP_error_code", " -3");
  filler.OnArg("error_text", "bad");
  filler.OnArg("no_of_tags", "x");
  EXPECT_STREQ(result.class_name, "ResultSet");
  EXPECT_EQ(result.no_of_columns, 12);
  EXPECT_STREQ(result.display_column, "a\tINTEGER");
  EXPECT_EQ(result.VEP_error_code, -3);
  EXPECT_STREQ(result.error_text, "bad");
  EXPECT_EQ(result.no_of_tags, 0);
}

}  // namespace
}  // namespace lm
