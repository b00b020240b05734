// The row text codec that the gateway, the driver and dozod-sql share: the
// escapes the gateway writes, splitting, NULL, the three shapes, the refusal
// of cut or damaged batches, and every byte surviving the round trip.
#include "common/row_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lm::rowtext {
namespace {

using Fields = Row;

// The value is a std::string rather than a C string because one case holds a NUL; it is built with
// an explicit length of 4, where a plain literal would stop at the zero byte.
struct EscapeCase {
  const char* name;
  std::string value;
  std::string expected;
};

// Bytes that are not valid UTF-8 go out one at a time as \x and two lowercase hex digits, so the
// cut sequence e2 82 becomes \xe2\x82. U+FFFE is valid UTF-8 but takes the same form, since XML
// forbids the character.
TEST(RowText, EscapesEveryByteThatCouldBreakALineOrTheReply) {
  const EscapeCase kCases[] = {
      {"plain", "abc", "abc"},
      {"backslash", "a\\b", "a\\\\b"},
      {"tab newline return", "\t\n\r", "\\t\\n\\r"},
      {"backspace form feed vertical tab", "\b\f\v", "\\b\\f\\v"},
      {"other control bytes and DEL", std::string("\x01\x1f\x7f\0", 4),
       "\\x01\\x1f\\x7f\\x00"},
      {"UTF-8 stays", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a lone continuation byte", "a\x80z", "a\\x80z"},
      {"a cut sequence", "\xe2\x82", "\\xe2\\x82"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"U+FFFE is no XML character", "\xef\xbf\xbe", "\\xef\\xbf\\xbe"},
      {"a backslash N is no NULL", "\\N", "\\\\N"},
      {"XML specials stay (the reply escapes them)", "<&>\"'", "<&>\"'"},
  };
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendEscapedField(c.value, &out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(RowText, WritesNullsTabsBetweenFieldsAndANewlineAtTheEnd) {
  std::string out;
  AppendRow({FieldValue::Text("a"), FieldValue::Null(), FieldValue::Text(""),
             FieldValue::Text(HexForm(std::string("\x00\xff", 2)))},
            &out);
  // NULL is written as \N and an empty text as nothing, which leaves two tabs side by side.
  // HexForm gives \x00ff for the two bytes, and the escaping doubles its backslash.
  EXPECT_EQ(out, "a\t\\N\t\t\\\\x00ff\n");
}

TEST(RowText, EveryByteAndNullSurviveTheRoundTrip) {
  std::string all_bytes;
  // The counter is an int: an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  const ValueRow written = {FieldValue::Text(all_bytes), FieldValue::Null(),
                            FieldValue::Text(""), FieldValue::Text("\\N"),
                            FieldValue::Text("\xe2\x82\xac \t\n")};
  std::string text;
  AppendRow(written, &text);
  // A second copy in the same string shows that AppendRow appends, and that the newline byte
  // inside the first field does not end a row: exactly two rows must come back.
  AppendRow(written, &text);
  RowBatch batch;
  std::string error;
  ASSERT_TRUE(
      batch.Decode(text, RowBatch::Shape::kExact, written.size(), &error))
      << error;
  ASSERT_EQ(batch.rows(), 2u);
  for (size_t row = 0; row < 2; ++row) {
    for (size_t column = 0; column < written.size(); ++column) {
      SCOPED_TRACE(column);
      EXPECT_EQ(batch.is_null(row, column), written[column].is_null);
      // The NULL column is compared as well, so value() has to return the same text there that
      // FieldValue::Null() carries.
      EXPECT_EQ(batch.value(row, column), written[column].text);
    }
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  size_t columns;
  std::vector<Fields> expected;
};

TEST(RowBatch, DecodesRowsFieldsAndEscapes) {
  // NULL is recognised on the raw field, before escapes are undone: the raw text \\N unescapes to
  // \N but must stay text. A line with just one tab holds two empty fields. The word with UTF-8
  // bytes is split into two literals because a hex escape in C++ takes every hex digit after it,
  // and the e would join \x9f.
  const DecodeCase kCases[] = {
      {"empty text has no rows", "", 2, {}},
      {"two rows of two fields",
       "1\tone\n2\ttwo\n",
       2,
       {{"1", "one"}, {"2", "two"}}},
      {"NULL is the whole field \\N", "\\N\tx\n", 2, {{std::nullopt, "x"}}},
      {"an empty field is an empty text", "\t\n", 2, {{"", ""}}},
      {"NULL, an empty text and an escaped \\N differ",
       "\\N\t\t\\\\N\n",
       3,
       {{std::nullopt, "", "\\N"}}},
      {"escaped tab, newline, carriage return, backslash",
       "a\\tb\\nc\\rd\\\\e\n",
       1,
       {{"a\tb\nc\rd\\e"}}},
      {"backspace, form feed, vertical tab", "\\b\\f\\v\n", 1, {{"\b\f\v"}}},
      {"hex escapes of control bytes",
       "\\x01\\x7f\\x1F\n",
       1,
       {{"\x01\x7f\x1f"}}},
      {"an escaped N inside a field is the letter", "a\\Nb\n", 1, {{"aNb"}}},
      {"\\\\N is a backslash and N, not NULL", "\\\\N\n", 1, {{"\\N"}}},
      {"a blob in bytea hex form keeps its backslash",
       "\\\\x00ff\n",
       1,
       {{"\\x00ff"}}},
      {"UTF-8 bytes stand for themselves",
       "Gr\xc3\xbc\xc3\x9f"
       "e\n",
       1,
       {{"Gr\xc3\xbc\xc3\x9f"
         "e"}}},
      {"unknown escape keeps the character", "\\q\n", 1, {{"q"}}},
      {"\\x without two hex digits is an x", "\\xg1\n", 1, {{"xg1"}}},
      {"lone backslash at the end stays", "ab\\\n", 1, {{"ab\\"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RowBatch batch;
    std::string error;
    ASSERT_TRUE(
        batch.Decode(c.text, RowBatch::Shape::kExact, c.columns, &error))
        << error;
    EXPECT_EQ(batch.ToRows(), c.expected);
  }
}

TEST(RowBatch, LooseShapeTakesAnyWidthAndDropsACutLastLine) {
  RowBatch batch;
  // The column count of 0 plays no part here, as rows of six and three fields both pass. The
  // unfinished "na" is dropped while Decode still returns true; kExact refuses a batch cut like
  // this.
  ASSERT_TRUE(batch.Decode("id\tINTEGER\t4\t10\t0\t1\nname\tTEXT\t12\nna",
                           RowBatch::Shape::kLoose, 0, nullptr));
  EXPECT_EQ(batch.ToRows(),
            (std::vector<Fields>{{"id", "INTEGER", "4", "10", "0", "1"},
                                 {"name", "TEXT", "12"}}));
}

TEST(RowBatch, AsGivenShapeKeepsALastLineWithoutItsNewline) {
  const DecodeCase kCases[] = {
      {"one row without its last newline", "a\tb", 0, {{"a", "b"}}},
      {"rows of any width, the last one cut",
       "1\tx\n2",
       0,
       {{"1", "x"}, {"2"}}},
      {"a trailing backslash stays", "a\\", 0, {{"a\\"}}},
      {"a whole last line is read as in the other shapes", "a\n", 0, {{"a"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RowBatch batch;
    ASSERT_TRUE(
        batch.Decode(c.text, RowBatch::Shape::kAsGiven, c.columns, nullptr));
    EXPECT_EQ(batch.ToRows(), c.expected);
    // ParseRows has to give the same rows as Decode with kAsGiven, so a change in how a cut last
    // line is read must reach both.
    EXPECT_EQ(ParseRows(c.text), c.expected);
  }
}

TEST(RowBatch, FieldsPastTheRowEndReadAsNull) {
  RowBatch batch;
  ASSERT_TRUE(batch.Decode("a\n", RowBatch::Shape::kLoose, 0, nullptr));
  // The batch has one row of one field, so column 3 lies past its fields and row 5 past its rows;
  // both must answer as NULL.
  EXPECT_TRUE(batch.is_null(0, 3));
  EXPECT_EQ(batch.value(0, 3), "");
  EXPECT_TRUE(batch.is_null(5, 0));
}

TEST(RowBatch, AddRowBuildsLocalRows) {
  RowBatch batch;
  batch.AddRow({"t1", std::nullopt, "TABLE"});
  batch.AddRow({"t2", "", "VIEW"});
  EXPECT_EQ(batch.ToRows(), (std::vector<Fields>{{"t1", std::nullopt, "TABLE"},
                                                 {"t2", "", "VIEW"}}));
}

// --- Error paths -----------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string text;
  size_t columns;
  // Rows are counted from 1 in the message: in "1\ta\n2\n" the second line has a single field,
  // which gives "row 2 has 1 fields for 2 columns".
  std::string reason;
};

TEST(RowBatchRefusal, RefusesCutAndMisshapenBatchesWhole) {
  const RefusalCase kCases[] = {
      {"last row without its line end was cut", "1\ta\n2\tb", 2,
       "row 2 has no line end: the batch was cut"},
      {"a row with too few fields", "1\ta\n2\n", 2,
       "row 2 has 1 fields for 2 columns"},
      {"a row with too many fields", "1\ta\tx\n", 2,
       "row 1 has 3 fields for 2 columns"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RowBatch batch;
    // A row from before the call gives the final count its meaning: a refused Decode must clear
    // what the batch held and must not leave the good first row of the text behind.
    batch.AddRow({"left over"});
    std::string error;
    EXPECT_FALSE(
        batch.Decode(c.text, RowBatch::Shape::kExact, c.columns, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(batch.rows(), 0u);
  }
}

}  // namespace
}  // namespace lm::rowtext
