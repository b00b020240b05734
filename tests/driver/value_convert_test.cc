// Conversions of a field's text to the C types applications ask for.
#include "driver/value_convert.h"

#include <gtest/gtest.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/hex.h"
#include "driver/text_encoding.h"

namespace lm::driver {
namespace {

// Converts one field at a time with ConvertField and checks the return code, the bytes written,
// the indicator and the SQLSTATEs. Most tests go through Convert, which builds the column, the
// target and the diagnostics and hands everything back in a Converted; As then reads its bytes as
// a C type. Calls that share a PieceState go on with the same field, so their order matters, while
// a call without one starts afresh. Numbers and refusals are tables of cases run by a loop.
ColumnInfo Column(SQLSMALLINT type) {
  ColumnInfo c;
  c.name = "c";
  c.sql_type = type;
  return c;
}

// Converts a field once into a buffer of the given size; the states of the
// records added are collected.
struct Converted {
  SQLRETURN rc;
  std::vector<char> buffer;
  // Neither a length nor SQL_NULL_DATA, so an indicator that was never written shows up.
  SQLLEN indicator = -12345;
  std::vector<std::string> states;
};

Converted Convert(SQLSMALLINT column_type, std::optional<std::string> field,
                  SQLSMALLINT c_type, SQLLEN size = 64,
                  PieceState* pieces = nullptr, SQLULEN max_length = 0) {
  Converted out;
  // Filled with a byte other than 0, so a missing NUL cannot pass by luck.
  out.buffer.assign(static_cast<size_t>(size), '\x7f');
  Diagnostics diag;
  // The target points into out, which is sound because ConvertField is done with it before out is
  // returned.
  Target target{c_type, out.buffer.data(), size, &out.indicator};
  std::optional<std::string_view> view;
  // No value stands for SQL NULL and differs from an empty text. The view borrows from the
  // parameter, which lives until Convert returns.
  if (field) view = *field;
  out.rc = ConvertField(Column(column_type), view, target, pieces, max_length,
                        &diag);
  for (const auto& r : diag.records()) out.states.push_back(r.sqlstate);
  return out;
}

template <typename T>
T As(const Converted& c) {
  T value;
  // Copied because a char buffer promises no alignment for T. The buffer must hold at least
  // sizeof(T) bytes.
  std::memcpy(&value, c.buffer.data(), sizeof value);
  return value;
}

TEST(ConvertText, CopiesTextWithItsNulAndLength) {
  Converted c = Convert(SQL_VARCHAR, "hello", SQL_C_CHAR);
  EXPECT_EQ(c.rc, SQL_SUCCESS);
  EXPECT_STREQ(c.buffer.data(), "hello");
  EXPECT_EQ(c.indicator, 5);
}

TEST(ConvertText, HandsOutLongTextInPiecesThenNoData) {
  // Remembers how far the field has been handed out, so it must outlive the loop and serve this
  // one field only.
  PieceState pieces;
  std::string text = "abcdefghij";
  std::string joined;
  std::vector<SQLLEN> lengths;
  for (;;) {
    // Four bytes hold three characters and the NUL, so the pieces are abc, def, ghi and j.
    Converted c = Convert(SQL_LONGVARCHAR, text, SQL_C_CHAR, 4, &pieces);
    // The last piece returns SQL_SUCCESS, and only the call after it says SQL_NO_DATA, so the loop
    // cannot stop at success.
    if (c.rc == SQL_NO_DATA) break;
    lengths.push_back(c.indicator);
    joined += c.buffer.data();
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(c.states.at(0), "01004");
    }
  }
  EXPECT_EQ(joined, text);
  // The indicator tells what was left before each call, not what was copied: 10, then 7, 4 and 1.
  EXPECT_EQ(lengths, (std::vector<SQLLEN>{10, 7, 4, 1}));
}

TEST(ConvertText, AZeroLengthBufferReportsTheLengthAndKeepsThePlace) {
  PieceState pieces;
  // With no room even for a NUL this asks for the length only. The place in pieces must not move,
  // or the next call would miss the start of the text.
  Converted probe = Convert(SQL_VARCHAR, "abc", SQL_C_CHAR, 0, &pieces);
  EXPECT_EQ(probe.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(probe.indicator, 3);
  Converted whole = Convert(SQL_VARCHAR, "abc", SQL_C_CHAR, 8, &pieces);
  EXPECT_EQ(whole.rc, SQL_SUCCESS);
  EXPECT_STREQ(whole.buffer.data(), "abc");
}

TEST(ConvertText, EmptyTextIsOneEmptyPiece) {
  PieceState pieces;
  Converted c = Convert(SQL_VARCHAR, "", SQL_C_CHAR, 8, &pieces);
  EXPECT_EQ(c.rc, SQL_SUCCESS);
  EXPECT_EQ(c.indicator, 0);
  EXPECT_STREQ(c.buffer.data(), "");
  // The empty piece counts as handed out; without that, a caller reading until SQL_NO_DATA would
  // never finish.
  EXPECT_EQ(Convert(SQL_VARCHAR, "", SQL_C_CHAR, 8, &pieces).rc, SQL_NO_DATA);
}

TEST(ConvertText, NullGivesNullDataOnce) {
  PieceState pieces;
  Converted c = Convert(SQL_VARCHAR, std::nullopt, SQL_C_CHAR, 8, &pieces);
  EXPECT_EQ(c.rc, SQL_SUCCESS);
  EXPECT_EQ(c.indicator, SQL_NULL_DATA);
  // A NULL is handed out once as well, so the same reading loop ends for it too.
  EXPECT_EQ(Convert(SQL_VARCHAR, std::nullopt, SQL_C_CHAR, 8, &pieces).rc,
            SQL_NO_DATA);
}

TEST(ConvertText, MaxLengthCutsSilently) {
  Converted c = Convert(SQL_VARCHAR, "abcdef", SQL_C_CHAR, 64, nullptr, 3);
  // A cut by the maximum length is what the application asked for, so it gives neither
  // SQL_SUCCESS_WITH_INFO nor 01004, unlike a buffer that is too small.
  EXPECT_EQ(c.rc, SQL_SUCCESS);
  EXPECT_STREQ(c.buffer.data(), "abc");
  EXPECT_TRUE(c.states.empty());
}

TEST(ConvertWide, GivesUtf16WithByteLengths) {
  Converted c = Convert(SQL_VARCHAR, "h\xc3\xa9", SQL_C_WCHAR);
  EXPECT_EQ(c.rc, SQL_SUCCESS);
  // Two units of two bytes each, though the UTF-8 text has three bytes.
  EXPECT_EQ(c.indicator, 4);
  EXPECT_EQ(As<char16_t>(c), u'h');
  char16_t second;
  std::memcpy(&second, c.buffer.data() + 2, 2);
  EXPECT_EQ(second, u'\u00e9');
}

// The UTF-8 a wide text is the conversion of.
std::string Utf8Of(const std::u16string& wide) {
  std::string out;
  EXPECT_TRUE(Utf16ToUtf8(wide, &out));
  return out;
}

std::u16string Repeat(std::u16string_view part, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

std::string BytesOf(const std::u16string& wide) {
  return std::string(reinterpret_cast<const char*>(wide.data()),
                     wide.size() * 2);
}

// Where bytes, as long as they are, first differ from the expected: a long
// value's failure names the place instead of printing it all.
testing::AssertionResult SameBytes(std::string_view got,
                                   std::string_view expected) {
  if (got == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
    ++at;
  }
  return testing::AssertionFailure()
         << got.size() << " bytes where " << expected.size()
         << " were expected, first differing at byte " << at;
}

const std::u16string kEmoji = u"\U0001F600";  // two UTF-16 units

struct PieceCase {
  const char* name;
  SQLSMALLINT c_type;
  std::string text;   // the field
  std::string value;  // the converted value the pieces join into
  SQLLEN size;        // the buffer's length in bytes
};

PieceCase WidePieces(const char* name, const std::u16string& value,
                     SQLLEN size) {
  return {name, SQL_C_WCHAR, Utf8Of(value), BytesOf(value), size};
}

void ReadsInPieces(const PieceCase& c) {
  const size_t terminator = c.c_type == SQL_C_WCHAR ? 2 : 1;
  size_t room = static_cast<size_t>(c.size) - terminator;
  if (c.c_type == SQL_C_WCHAR) room &= ~size_t{1};
  PieceState pieces;
  std::string joined;
  // Never more calls than the value has bytes: a piece that brings nothing
  // would have a reader call for ever.
  for (size_t n = 0; n <= c.value.size() + 1; ++n) {
    Converted piece =
        Convert(SQL_LONGVARCHAR, c.text, c.c_type, c.size, &pieces);
    if (piece.rc == SQL_NO_DATA) break;
    SCOPED_TRACE("the piece at byte " + std::to_string(joined.size()));
    size_t left = c.value.size() - joined.size();
    ASSERT_EQ(piece.indicator, static_cast<SQLLEN>(left));
    size_t copied = left < room ? left : room;
    if (left > room) {
      ASSERT_EQ(piece.rc, SQL_SUCCESS_WITH_INFO);
      ASSERT_EQ(piece.states, std::vector<std::string>{"01004"});
    } else {
      ASSERT_EQ(piece.rc, SQL_SUCCESS);
    }
    ASSERT_TRUE(
        SameBytes(std::string_view(piece.buffer.data(), copied),
                  std::string_view(c.value).substr(joined.size(), copied)));
    for (size_t t = 0; t < terminator; ++t) {
      ASSERT_EQ(piece.buffer[copied + t], '\0');
    }
    joined.append(piece.buffer.data(), copied);
  }
  EXPECT_TRUE(SameBytes(joined, c.value));
  EXPECT_TRUE(pieces.finished);
}

TEST(ConvertPieces, EachPieceFillsTheBufferAndTellsWhatIsLeft) {
  // A text read in pieces as SQLGetData hands them out: every piece but the
  // last fills the buffer (its length in whole units of the target, less
  // the NUL), a pair of UTF-16 surrogates or a UTF-8 sequence may end one
  // piece and go on in the next, and each piece's length is all the bytes
  // left from its start. Joined, the pieces are the value.
  const PieceCase kCases[] = {
      WidePieces("a pair across the end of a 6-byte buffer", u"a" + kEmoji, 6),
      WidePieces("a pair across byte 4,094 of a 4,096-byte buffer",
                 std::u16string(2046, u'x') + kEmoji + u"tail", 4096),
      WidePieces("1,100 pairs in 4,096 bytes", Repeat(kEmoji, 1100), 4096),
      WidePieces("pairs in pieces of one unit", kEmoji + u"a" + kEmoji, 4),
      WidePieces("a pair at the very start", kEmoji + u"abc", 6),
      WidePieces("a pair at the very end", u"abc" + kEmoji, 10),
      WidePieces("an odd buffer length holds whole units", u"a" + kEmoji + u"b",
                 7),
      WidePieces("pairs among other characters in 6 bytes",
                 u"\u00e9" + kEmoji + u"\u20ac" + kEmoji + kEmoji + u"z", 6),
      WidePieces("no pair at all", u"abcde", 6),
      {"UTF-8 sequences across narrow pieces", SQL_C_CHAR,
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 4},
  };
  for (const PieceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ReadsInPieces(c);
  }
}

TEST(ConvertPieces, ABoundBufferTakesAllThatFitsAndTheWholeLength) {
  // A bound column is converted once: the buffer holds as much as fits
  // (a pair's first half may end it), the indicator the whole length.
  struct Case {
    const char* name;
    std::u16string value;
    SQLLEN size;
  };
  const Case kCases[] = {
      {"a pair across the end", u"ab" + kEmoji, 8},
      {"1,100 pairs in 4,096 bytes", Repeat(kEmoji, 1100), 4096},
      {"a pair at the very start in 4 bytes", kEmoji + u"a", 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Converted out =
        Convert(SQL_VARCHAR, Utf8Of(c.value), SQL_C_WCHAR, c.size, nullptr);
    EXPECT_EQ(out.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out.states, std::vector<std::string>{"01004"});
    EXPECT_EQ(out.indicator, static_cast<SQLLEN>(c.value.size() * 2));
    size_t bytes = static_cast<size_t>(c.size) - 2;
    EXPECT_TRUE(
        SameBytes(std::string_view(out.buffer.data(), bytes + 2),
                  BytesOf(c.value).substr(0, bytes) + std::string(2, '\0')));
  }
}

TEST(ConvertWide, EachFieldStandsAloneWhateverCameBefore) {
  // Fields one after another, long, short, empty, blob and text: each comes
  // out as if it were the first (the converted forms share their room).
  struct Case {
    SQLSMALLINT column_type;
    std::string text;
    SQLSMALLINT c_type;
    std::u16string wide;  // expected for SQL_C_WCHAR
    std::string narrow;   // expected for SQL_C_CHAR and SQL_C_BINARY
  };
  std::string long_text(100000, 'x');
  long_text += "\xc3\xa9";
  std::u16string long_wide(100000, u'x');
  long_wide += u'\u00e9';
  // Long fields stand before short and empty ones so that leftovers would show. The \x form is
  // decoded for SQL_C_BINARY, 80000 digits giving 40000 bytes, but stays hex digits without its
  // prefix for the two text types.
  const Case kCases[] = {
      {SQL_VARCHAR, long_text, SQL_C_WCHAR, long_wide, ""},
      {SQL_VARCHAR, "ab", SQL_C_WCHAR, u"ab", ""},
      {SQL_VARCHAR, "", SQL_C_WCHAR, u"", ""},
      {SQL_VARBINARY, "\\x" + std::string(80000, 'a'), SQL_C_BINARY, u"",
       std::string(40000, '\xaa')},
      {SQL_VARBINARY, "\\x4142", SQL_C_CHAR, u"", "4142"},
      {SQL_VARBINARY, "\\x4142", SQL_C_WCHAR, u"4142", ""},
      {SQL_VARCHAR, "caf\xc3\xa9", SQL_C_WCHAR, u"caf\u00e9", ""},
      {SQL_VARCHAR, long_text, SQL_C_WCHAR, long_wide, ""},
      {SQL_VARCHAR, "z", SQL_C_WCHAR, u"z", ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(i);
    // The longest result has 100001 units and a NUL, 200004 bytes, so nothing is cut and each
    // field comes in one call.
    Converted out = Convert(c.column_type, c.text, c.c_type, 300000);
    ASSERT_EQ(out.rc, SQL_SUCCESS);
    if (c.c_type == SQL_C_WCHAR) {
      ASSERT_EQ(out.indicator, static_cast<SQLLEN>(c.wide.size() * 2));
      std::u16string got(c.wide.size(), u'\0');
      std::memcpy(got.data(), out.buffer.data(), got.size() * 2);
      EXPECT_EQ(got, c.wide);
      // The wide NUL is two bytes, and both are checked against the filler that Convert put there.
      EXPECT_EQ(out.buffer[got.size() * 2], 0);
      EXPECT_EQ(out.buffer[got.size() * 2 + 1], 0);
    } else {
      ASSERT_EQ(out.indicator, static_cast<SQLLEN>(c.narrow.size()));
      EXPECT_EQ(std::string(out.buffer.data(), c.narrow.size()), c.narrow);
    }
  }
}

TEST(ConvertBinary, DecodesTheByteaHexFormOfBinaryColumns) {
  Converted bytes = Convert(SQL_VARBINARY, "\\x00ff10", SQL_C_BINARY);
  EXPECT_EQ(bytes.rc, SQL_SUCCESS);
  EXPECT_EQ(bytes.indicator, 3);
  // The length is given because the first byte is 0 and would end a plain C string at once.
  EXPECT_EQ(std::string(bytes.buffer.data(), 3),
            std::string("\x00\xff\x10", 3));

  Converted hex = Convert(SQL_VARBINARY, "\\x00ff10", SQL_C_CHAR);
  // The digits come out in capitals and without the prefix, whatever case the field used.
  EXPECT_STREQ(hex.buffer.data(), "00FF10");

  // For a binary column SQL_C_DEFAULT means bytes, so the digits 41 become the one byte 'A'.
  Converted def = Convert(SQL_VARBINARY, "\\x41", SQL_C_DEFAULT);
  EXPECT_EQ(def.indicator, 1);
  EXPECT_EQ(def.buffer[0], 'A');
}

TEST(ConvertPieces, ValuesReadInPiecesByTurnsEachGoOnWhereTheyStood) {
  // Two statements of one thread, each reading a long value in pieces, by
  // turns: a blob as bytes, the same blob's field as hex digits, a text as
  // UTF-16. Each piece continues its own value, whatever the other read.
  std::string blob_bytes;
  for (int i = 0; i < 30000; ++i)
    blob_bytes.push_back(static_cast<char>(i * 7));
  const std::string blob_field = "\\x" + Hex(blob_bytes, HexCase::kLower);
  const std::string text(20000, 'q');
  struct Reader {
    SQLSMALLINT column_type;
    const std::string* field;
    SQLSMALLINT c_type;
    size_t terminator;
    PieceState pieces;
    std::string joined;
  };
  Reader readers[] = {
      {SQL_VARBINARY, &blob_field, SQL_C_BINARY, 0, {}, {}},
      {SQL_VARBINARY, &blob_field, SQL_C_CHAR, 1, {}, {}},
      {SQL_VARCHAR, &text, SQL_C_WCHAR, 2, {}, {}},
  };
  for (bool any = true; any;) {
    any = false;
    for (Reader& r : readers) {
      if (r.pieces.finished) continue;
      any = true;
      Converted out =
          Convert(r.column_type, *r.field, r.c_type, 4096, &r.pieces);
      ASSERT_NE(out.rc, SQL_ERROR);
      const size_t got = std::min<size_t>(static_cast<size_t>(out.indicator),
                                          4096 - r.terminator);
      r.joined.append(out.buffer.data(), got);
    }
  }
  EXPECT_TRUE(readers[0].joined == blob_bytes);
  EXPECT_TRUE(readers[1].joined == Hex(blob_bytes, HexCase::kUpper));
  std::u16string wide(text.size(), u'q');
  EXPECT_TRUE(
      readers[2].joined ==
      std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
}

TEST(ConvertBinary, TextColumnsKeepTheirBytes) {
  // In a text column \x41 is text, not a blob.
  Converted c = Convert(SQL_VARCHAR, "\\x41", SQL_C_BINARY);
  // The backslash, the x and the two digits are four characters of text and are copied as they
  // are.
  EXPECT_EQ(c.indicator, 4);
  EXPECT_EQ(std::string(c.buffer.data(), 4), "\\x41");
}

TEST(ConvertGuid, AGuidReadAsTextHasUpperCaseDigits) {
  const std::string lower = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
  const std::string upper = "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11";
  Converted narrow = Convert(SQL_GUID, lower, SQL_C_CHAR);
  EXPECT_EQ(narrow.rc, SQL_SUCCESS);
  EXPECT_STREQ(narrow.buffer.data(), upper.c_str());
  Converted wide = Convert(SQL_GUID, lower, SQL_C_WCHAR, 128);
  EXPECT_EQ(wide.indicator, 72);
  std::u16string expected(upper.begin(), upper.end());
  EXPECT_EQ(
      std::u16string(reinterpret_cast<const char16_t*>(wide.buffer.data()), 36),
      expected);
  // The bytes as the engine wrote them; a text column keeps its case.
  Converted raw = Convert(SQL_GUID, lower, SQL_C_BINARY);
  EXPECT_EQ(std::string(raw.buffer.data(), 36), lower);
  Converted text = Convert(SQL_VARCHAR, lower, SQL_C_CHAR);
  EXPECT_STREQ(text.buffer.data(), lower.c_str());
}

struct NumberCase {
  const char* name;
  SQLSMALLINT column_type;
  const char* text;
  SQLSMALLINT c_type;
  SQLRETURN rc;
  const char* state;  // "" for none
  int64_t value;      // read back as the C type
};

// Widens each C type to int64_t so that one table column can hold the expected values. A type not
// listed gives -999, which no row expects, so a new row with such a type fails until it gets a
// case here.
int64_t ReadBack(const Converted& c, SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_SLONG:
      return As<SQLINTEGER>(c);
    case SQL_C_ULONG:
      return As<SQLUINTEGER>(c);
    case SQL_C_SSHORT:
      return As<SQLSMALLINT>(c);
    case SQL_C_UTINYINT:
      return As<unsigned char>(c);
    case SQL_C_STINYINT:
      return As<signed char>(c);
    case SQL_C_SBIGINT:
      return As<int64_t>(c);
    case SQL_C_BIT:
      return As<unsigned char>(c);
    default:
      return -999;
  }
}

TEST(ConvertNumber, ParsesIntegersWithRangeAndFractionChecks) {
  // The bigint limits need exact digits: read as a double, -9223372036854775809 would round to the
  // smallest bigint and seem to fit. A lost fraction is a warning, 01S07, and the value is cut
  // towards zero, 3.7 to 3. A value out of range is the error 22003 and a text that is no number
  // 22018. Boolean words count in either case and between blanks, but not after a sign or a digit.
  const NumberCase kCases[] = {
      {"an integer", SQL_INTEGER, "42", SQL_C_SLONG, SQL_SUCCESS, "", 42},
      {"blanks and a plus", SQL_INTEGER, " +7 ", SQL_C_SLONG, SQL_SUCCESS, "",
       7},
      {"negative", SQL_INTEGER, "-2147483648", SQL_C_SLONG, SQL_SUCCESS, "",
       INT32_MIN},
      {"default of INTEGER is SLONG", SQL_INTEGER, "12", SQL_C_DEFAULT,
       SQL_SUCCESS, "", 12},
      {"biggest bigint", SQL_BIGINT, "9223372036854775807", SQL_C_SBIGINT,
       SQL_SUCCESS, "", INT64_MAX},
      {"one below the smallest bigint", SQL_BIGINT, "-9223372036854775809",
       SQL_C_SBIGINT, SQL_ERROR, "22003", 0},
      {"one above the biggest bigint", SQL_BIGINT, "9223372036854775808",
       SQL_C_SBIGINT, SQL_ERROR, "22003", 0},
      {"below the smallest bigint with a fraction", SQL_DECIMAL,
       "-9223372036854775809.0", SQL_C_SBIGINT, SQL_ERROR, "22003", 0},
      {"the smallest bigint", SQL_BIGINT, "-9223372036854775808", SQL_C_SBIGINT,
       SQL_SUCCESS, "", INT64_MIN},
      {"one above the biggest ubigint", SQL_BIGINT, "18446744073709551616",
       SQL_C_UBIGINT, SQL_ERROR, "22003", 0},
      {"a real cut to an integer", SQL_DOUBLE, "3.7", SQL_C_SLONG,
       SQL_SUCCESS_WITH_INFO, "01S07", 3},
      {"an exponent", SQL_DOUBLE, "1e3", SQL_C_SSHORT, SQL_SUCCESS, "", 1000},
      {"too big for SLONG", SQL_BIGINT, "99999999999", SQL_C_SLONG, SQL_ERROR,
       "22003", 0},
      {"negative for unsigned", SQL_INTEGER, "-1", SQL_C_UTINYINT, SQL_ERROR,
       "22003", 0},
      {"too big for a tinyint", SQL_INTEGER, "128", SQL_C_STINYINT, SQL_ERROR,
       "22003", 0},
      {"not a number", SQL_VARCHAR, "abc", SQL_C_SLONG, SQL_ERROR, "22018", 0},
      {"empty is not a number", SQL_VARCHAR, "", SQL_C_SLONG, SQL_ERROR,
       "22018", 0},
      {"boolean words", SQL_BIT, "true", SQL_C_SLONG, SQL_SUCCESS, "", 1},
      {"bit one", SQL_BIT, "1", SQL_C_BIT, SQL_SUCCESS, "", 1},
      {"bit from t", SQL_BIT, "t", SQL_C_BIT, SQL_SUCCESS, "", 1},
      {"bit from 0.5", SQL_DOUBLE, "0.5", SQL_C_BIT, SQL_SUCCESS_WITH_INFO,
       "01S07", 0},
      {"bit from 2", SQL_INTEGER, "2", SQL_C_BIT, SQL_ERROR, "22003", 0},
      {"boolean word in blanks and capitals", SQL_BIT, " FALSE ", SQL_C_SLONG,
       SQL_SUCCESS, "", 0},
      {"bit from F", SQL_BIT, "F", SQL_C_BIT, SQL_SUCCESS, "", 0},
      {"a sign before a word is no number", SQL_BIT, "-true", SQL_C_SLONG,
       SQL_ERROR, "22018", 0},
      {"a digit before a word is no number", SQL_BIT, "1true", SQL_C_BIT,
       SQL_ERROR, "22018", 0},
      {"a blank before a negative number", SQL_INTEGER, " -12", SQL_C_SLONG,
       SQL_SUCCESS, "", -12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Converted out = Convert(c.column_type, std::string(c.text), c.c_type);
    EXPECT_EQ(out.rc, c.rc);
    // A row with an empty state expects no record at all, so a stray warning fails too.
    if (*c.state) {
      ASSERT_EQ(out.states.size(), 1u);
      EXPECT_EQ(out.states[0], c.state);
    } else {
      EXPECT_TRUE(out.states.empty());
    }
    // After an error the buffer is not looked at; the value in those rows is only a filler.
    if (SQL_SUCCEEDED(c.rc)) {
      // The one row with SQL_C_DEFAULT has an INTEGER column, whose default is SLONG. A default
      // row for another column type would need its own mapping here.
      SQLSMALLINT read_as = c.c_type == SQL_C_DEFAULT ? SQL_C_SLONG : c.c_type;
      EXPECT_EQ(ReadBack(out, read_as), c.value);
    }
  }
}

TEST(ConvertNumber, ParsesRealsWithoutRegardToTheLocale) {
  Converted d = Convert(SQL_DOUBLE, "2.5", SQL_C_DOUBLE);
  EXPECT_EQ(d.rc, SQL_SUCCESS);
  // 2.5 and -0.25 have exact binary forms, so plain equality is right here.
  EXPECT_EQ(As<double>(d), 2.5);
  EXPECT_EQ(d.indicator, 8);
  Converted f = Convert(SQL_DOUBLE, "-0.25", SQL_C_FLOAT);
  EXPECT_EQ(As<float>(f), -0.25f);
  // 1e300 is a good double but lies beyond the range of a float: a range error, not a bad number.
  EXPECT_EQ(Convert(SQL_DOUBLE, "1e300", SQL_C_FLOAT).states,
            std::vector<std::string>{"22003"});
  // The comma is refused, not taken as a decimal point, and the 2 before it is not returned as a
  // partial result.
  EXPECT_EQ(Convert(SQL_DOUBLE, "2,5", SQL_C_DOUBLE).states,
            std::vector<std::string>{"22018"});
}

TEST(ConvertDateTime, ReadsDatesTimesAndTimestamps) {
  Converted ts = Convert(SQL_TYPE_TIMESTAMP, "2024-01-02 03:04:05.5",
                         SQL_C_TYPE_TIMESTAMP);
  ASSERT_EQ(ts.rc, SQL_SUCCESS);
  auto t = As<SQL_TIMESTAMP_STRUCT>(ts);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 2);
  EXPECT_EQ(t.hour, 3);
  EXPECT_EQ(t.minute, 4);
  EXPECT_EQ(t.second, 5);
  // The fraction counts billionths of a second, so .5 is 500000000.
  EXPECT_EQ(t.fraction, 500000000u);

  // SQL_C_DEFAULT on a date column fills a SQL_DATE_STRUCT.
  Converted d = Convert(SQL_TYPE_DATE, "1999-12-31", SQL_C_DEFAULT);
  ASSERT_EQ(d.rc, SQL_SUCCESS);
  auto day = As<SQL_DATE_STRUCT>(d);
  EXPECT_EQ(day.year, 1999);
  EXPECT_EQ(day.month, 12);
  EXPECT_EQ(day.day, 31);

  Converted from_ts =
      Convert(SQL_TYPE_TIMESTAMP, "2024-01-02T10:00:00", SQL_C_TYPE_DATE);
  // The time of day, 10:00, does not fit into a date. The date is still delivered, with a warning
  // that something was cut.
  EXPECT_EQ(from_ts.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(from_ts.states, std::vector<std::string>{"01S07"});

  Converted tm = Convert(SQL_TYPE_TIME, "23:59:58", SQL_C_TYPE_TIME);
  auto time = As<SQL_TIME_STRUCT>(tm);
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.second, 58);
}

// --- Error paths -----------------------------------------------------------

TEST(ConvertErrors, RefusesWhatIsNotAValueOfTheTarget) {
  struct Case {
    const char* name;
    SQLSMALLINT column_type;
    std::optional<std::string> text;
    SQLSMALLINT c_type;
    const char* state;
  };
  const Case kCases[] = {
      {"month 13", SQL_TYPE_DATE, "2024-13-01", SQL_C_TYPE_DATE, "22018"},
      {"a date is not a time", SQL_TYPE_DATE, "2024-01-01", SQL_C_TYPE_TIME,
       "22018"},
      {"text after a date", SQL_TYPE_DATE, "2024-01-01x", SQL_C_TYPE_DATE,
       "22018"},
      {"odd hex digits of a blob", SQL_VARBINARY, "\\x0", SQL_C_BINARY,
       "22018"},
      {"no conversion to intervals", SQL_VARCHAR, "1", SQL_C_INTERVAL_DAY,
       "07006"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Converted out = Convert(c.column_type, c.text, c.c_type);
    EXPECT_EQ(out.rc, SQL_ERROR);
    EXPECT_EQ(out.states, std::vector<std::string>{c.state});
  }
}

TEST(ConvertDecimal, ADecimalColumnGivesAPlainTextThatFitsAReader) {
  const std::string nines(400, '9');
  struct Case {
    const char* name;
    SQLSMALLINT column_type;
    std::string field;
    SQLRETURN rc;
    std::string text;  // when the conversion succeeds
    std::vector<std::string> states;
  };
  const Case kCases[] = {
      {"a plain value as it is, its zeros kept",
       SQL_NUMERIC,
       "-1.50",
       SQL_SUCCESS,
       "-1.50",
       {}},
      {"a real in its shortest form is written out",
       SQL_NUMERIC,
       "1e+20",
       SQL_SUCCESS,
       "100000000000000000000",
       {}},
      {"a small exponent", SQL_DECIMAL, "2.5e-3", SQL_SUCCESS, "0.0025", {}},
      {"a plus and blanks go", SQL_NUMERIC, " +12 ", SQL_SUCCESS, "12", {}},
      {"leading zeros go", SQL_NUMERIC, "007.5e0", SQL_SUCCESS, "7.5", {}},
      {"PostgreSQL's NaN stays", SQL_NUMERIC, "NaN", SQL_SUCCESS, "NaN", {}},
      {"99 characters come whole",
       SQL_NUMERIC,
       "-" + std::string(98, '9'),
       SQL_SUCCESS,
       "-" + std::string(98, '9'),
       {}},
      {"a whole part beyond 99 characters is out of range",
       SQL_NUMERIC,
       nines,
       SQL_ERROR,
       "",
       {"22003"}},
      {"so is a negative one of 99 digits",
       SQL_NUMERIC,
       "-" + std::string(99, '9'),
       SQL_ERROR,
       "",
       {"22003"}},
      {"digits beyond a reader's room after the point are cut",
       SQL_NUMERIC,
       std::string(90, '9') + "." + std::string(20, '1'),
       SQL_SUCCESS_WITH_INFO,
       std::string(90, '9') + "." + std::string(8, '1'),
       {"01S07"}},
      {"zeros cut are no truncation",
       SQL_NUMERIC,
       "1." + std::string(120, '0'),
       SQL_SUCCESS,
       "1." + std::string(97, '0'),
       {}},
      {"a text that is no number (SQLite keeps any)",
       SQL_DECIMAL,
       std::string(400, 'a'),
       SQL_ERROR,
       "",
       {"22018"}},
      {"digits with a letter after them are no number either",
       SQL_DECIMAL,
       nines + "x",
       SQL_ERROR,
       "",
       {"22018"}},
      {"a VARCHAR keeps every digit",
       SQL_VARCHAR,
       nines,
       SQL_SUCCESS,
       nines,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_WCHAR}) {
      SCOPED_TRACE(c_type);
      Converted out = Convert(c.column_type, c.field, c_type, 2048);
      EXPECT_EQ(out.rc, c.rc);
      EXPECT_EQ(out.states, c.states);
      if (out.rc == SQL_ERROR) continue;
      std::string got;
      if (c_type == SQL_C_CHAR) {
        got = out.buffer.data();
      } else {
        for (SQLLEN i = 0; i < out.indicator; i += 2) got += out.buffer[i];
      }
      EXPECT_EQ(got, c.text);
    }
  }
}

// The integer an SQL_NUMERIC_STRUCT's 16 little-endian bytes hold.
std::string NumericDigits(const SQL_NUMERIC_STRUCT& n) {
  unsigned __int128 v = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = (v << 8) | n.val[i];
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + int(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

TEST(ConvertNumeric, FillsTheStructAtTheDescriptorsPrecisionAndScale) {
  struct Case {
    const char* name;
    std::string field;
    SQLSMALLINT precision, scale;
    SQLRETURN rc;
    std::string digits;  // the scaled integer
    int sign;
    std::vector<std::string> states;
  };
  const Case kCases[] = {
      {"the default scale 0 drops the fraction",
       "123.45",
       38,
       0,
       SQL_SUCCESS_WITH_INFO,
       "123",
       1,
       {"01S07"}},
      {"scale 2 keeps it", "123.45", 10, 2, SQL_SUCCESS, "12345", 1, {}},
      {"a negative value", "-1.5", 5, 1, SQL_SUCCESS, "15", 0, {}},
      {"an exponent", "1e2", 38, 2, SQL_SUCCESS, "10000", 1, {}},
      {"38 nines fill 16 bytes",
       std::string(38, '9'),
       38,
       0,
       SQL_SUCCESS,
       std::string(38, '9'),
       1,
       {}},
      {"a zero left of a cut is positive",
       "-0.001",
       38,
       2,
       SQL_SUCCESS_WITH_INFO,
       "0",
       1,
       {"01S07"}},
      {"a negative scale",
       "123",
       5,
       -1,
       SQL_SUCCESS_WITH_INFO,
       "12",
       1,
       {"01S07"}},
      {"more digits than the precision",
       "12345",
       4,
       0,
       SQL_ERROR,
       "",
       0,
       {"22003"}},
      {"more than 38 digits",
       std::string(39, '9'),
       38,
       0,
       SQL_ERROR,
       "",
       0,
       {"22003"}},
      {"NaN has no struct", "NaN", 38, 0, SQL_ERROR, "", 0, {"22003"}},
      {"no number", "abc", 38, 0, SQL_ERROR, "", 0, {"22018"}},
      {"a precision beyond 38", "1", 39, 0, SQL_ERROR, "", 0, {"HY104"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SQL_NUMERIC_STRUCT n{};
    SQLLEN indicator = 0;
    Target target{SQL_C_NUMERIC, &n, 0, &indicator};
    target.precision = c.precision;
    target.scale = c.scale;
    Diagnostics diag;
    std::string_view field = c.field;
    EXPECT_EQ(
        ConvertField(Column(SQL_NUMERIC), field, target, nullptr, 0, &diag),
        c.rc);
    std::vector<std::string> states;
    for (const auto& r : diag.records()) states.push_back(r.sqlstate);
    EXPECT_EQ(states, c.states);
    if (c.rc == SQL_ERROR) continue;
    EXPECT_EQ(indicator, static_cast<SQLLEN>(sizeof n));
    EXPECT_EQ(NumericDigits(n), c.digits);
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.scale);
  }
}

TEST(ConvertErrors, NullWithoutAnIndicatorIs22002) {
  Diagnostics diag;
  char buffer[8];
  // Built by hand because Convert always supplies an indicator.
  Target target{SQL_C_CHAR, buffer, sizeof buffer, nullptr};
  // SQL_NULL_DATA has nowhere to go, and the buffer alone cannot tell a NULL from a value, so the
  // call has to fail.
  EXPECT_EQ(ConvertField(Column(SQL_VARCHAR), std::nullopt, target, nullptr, 0,
                         &diag),
            SQL_ERROR);
  ASSERT_EQ(diag.records().size(), 1u);
  EXPECT_EQ(diag.records()[0].sqlstate, "22002");
}

}  // namespace
}  // namespace lm::driver
