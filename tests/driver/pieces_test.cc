// Connection strings, the character sets at the wide edge, the column
// descriptions of display_column, and the layout of bound arrays.
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "common/xml_utf8.h"
#include "driver/c_types.h"
#include "driver/column_description.h"
#include "driver/connection.h"
#include "driver/connection_string.h"
#include "driver/describe_col.h"
#include "driver/module_records.h"
#include "driver/text_encoding.h"

namespace lm::driver {
namespace {

TEST(ConnectionString, ReadsKeysValuesAndBraces) {
  ConnectionString cs;
  const Status parsed =
      cs.Parse(" DSN = DoZod ;uid=alice;PWD={a;b}}c};Group=;Role={ }");
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_EQ(cs.Get("dsn"), "DoZod");
  EXPECT_EQ(cs.Get("UID"), "alice");
  EXPECT_EQ(cs.Get("pwd"), "a;b}c");
  EXPECT_EQ(cs.Get("GROUP"), "");
  EXPECT_EQ(cs.Get("role"), " ");
  EXPECT_FALSE(cs.Get("DRIVER"));
}

TEST(ConnectionString, TheFirstOfARepeatedKeyWins) {
  ConnectionString cs;
  ASSERT_TRUE(cs.Parse("UID=first;;uid=second;novalue;").ok());
  EXPECT_EQ(cs.Get("UID"), "first");
}

TEST(ConnectionString, WritesBracesWhereAValueNeedsThem) {
  ConnectionString cs;
  cs.Set("DSN", "DoZod");
  cs.Set("UID", "a;b}");
  cs.Set("GROUP", "eng");
  cs.Set("dsn", "Other");  // replaces, keeping the first spelling
  EXPECT_EQ(cs.ToString(), "DSN=Other;UID={a;b}}};GROUP=eng");
  ConnectionString back;
  ASSERT_TRUE(back.Parse(cs.ToString()).ok());
  EXPECT_EQ(back.Get("uid"), "a;b}");
}

TEST(ConnectionString, WipeForgetsEveryValue) {
  ConnectionString cs;
  ASSERT_TRUE(cs.Parse("DSN=DoZod;PWD=secret").ok());
  cs.Wipe();
  EXPECT_FALSE(cs.Get("PWD"));
  EXPECT_EQ(cs.ToString(), "");
}

TEST(ConnectionString, RefusesABraceThatNeverCloses) {
  ConnectionString cs;
  const Status refused = cs.Parse("DSN=x;PWD={abc");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(),
            "the value of PWD opens a brace it never closes");
}

TEST(DriverConnectArgs, TakeTheKeysAndTheirOtherNames) {
  struct Case {
    const char* name;
    const char* text;
    SQLUSMALLINT completion;
    ConnectArgs expected;
  };
  const Case kCases[] = {
      {"every key",
       "DSN=DoZod;UID=alice;PWD={p;w};GROUP=eng;ROLE=reader;"
       "OnError=transaction;SERVERS={Prod1, Prod2}",
       SQL_DRIVER_NOPROMPT,
       {"DoZod", "", "alice", "p;w", "eng", "reader", false, false,
        "transaction", "Prod1, Prod2"}},
      {"USER and PASSWORD stand for UID and PWD",
       "DRIVER={DoZod};USER=bob;PASSWORD=x",
       SQL_DRIVER_NOPROMPT,
       {"", "DoZod", "bob", "x", "", "", false, false, "", ""}},
      {"UID and PWD come first",
       "UID=a;USER=b;PASSWORD=y;PWD=x",
       SQL_DRIVER_NOPROMPT,
       {"", "", "a", "x", "", "", false, false, "", ""}},
      {"every completion but NOPROMPT shows the dialog",
       "DSN=DoZod",
       SQL_DRIVER_COMPLETE_REQUIRED,
       {"DoZod", "", "", "", "", "", true, false, "", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConnectArgs args;
    Diagnostics diag;
    ASSERT_TRUE(ReadDriverConnectArgs(c.text, c.completion, &args, &diag));
    EXPECT_TRUE(diag.empty());
    EXPECT_EQ(args.dsn, c.expected.dsn);
    EXPECT_EQ(args.driver, c.expected.driver);
    EXPECT_EQ(args.user, c.expected.user);
    EXPECT_EQ(args.password, c.expected.password);
    EXPECT_EQ(args.group, c.expected.group);
    EXPECT_EQ(args.role, c.expected.role);
    EXPECT_EQ(args.prompt, c.expected.prompt);
    EXPECT_EQ(args.on_error, c.expected.on_error);
    EXPECT_EQ(args.servers, c.expected.servers);
  }
}

TEST(DriverConnectArgs, RefuseAnOpenBraceAndAnUnknownCompletion) {
  ConnectArgs args;
  Diagnostics diag;
  // The parse failure must come out as a diagnostic record and not only as a false result.
  EXPECT_FALSE(
      ReadDriverConnectArgs("DSN={DoZod", SQL_DRIVER_NOPROMPT, &args, &diag));
  ASSERT_EQ(diag.records().size(), 1u);
  EXPECT_EQ(diag.records()[0].sqlstate, "HY000");
  // Emptied so that the count below covers the second call alone.
  diag.Clear();
  // The string is well formed and 7 is none of the SQL_DRIVER_ completions, so the refusal can
  // only come from the completion.
  EXPECT_FALSE(ReadDriverConnectArgs("DSN=DoZod", 7, &args, &diag));
  ASSERT_EQ(diag.records().size(), 1u);
  EXPECT_EQ(diag.records()[0].sqlstate, "HY110");
}

TEST(DriverConnectArgs, TheCompletedStringNeverHoldsThePassword) {
  // The connection is built on a pointer to the environment, so the environment is declared first
  // and destroyed last.
  Environment env;
  Connection dbc(&env);
  dbc.dsn = "DoZod";
  dbc.user = "alice";
  dbc.group = "eng";
  EXPECT_EQ(CompletedConnectionString(dbc), "DSN=DoZod;UID=alice;GROUP=eng");
  dbc.dsn.clear();
  dbc.driver = "DoZod";
  dbc.group.clear();
  dbc.role = "a;b";
  // With no DSN the driver's name takes its place, the emptied group is left out with its key, and
  // the role gets braces for its semicolon.
  EXPECT_EQ(CompletedConnectionString(dbc),
            "DRIVER=DoZod;UID=alice;ROLE={a;b}");
}

TEST(ModuleRecords, ATextGoesIntoItsFieldWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  };
  // Taken from the record itself, so the rows at the limit move with the field. The longest text
  // that fits has width - 1 bytes, as the last one belongs to the NUL.
  const size_t width = sizeof(StatementRequest::sql_statement);
  // The text with a NUL inside is built with an explicit length, since the constructor would
  // otherwise stop at that NUL. It is far shorter than the field but still refused: FieldText
  // would read back only "select 1".
  const Case kCases[] = {
      {"empty", "", true},
      {"one byte short of the field", std::string(width - 1, 'x'), true},
      {"as long as the field, with no room for its NUL",
       std::string(width, 'x'), false},
      {"a NUL inside", std::string("select 1\0drop", 14), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<StatementRequest> request = MakeStatementRequest(7, c.text);
    // A text that does not fit gives a null pointer, so no shortened statement can be sent by
    // mistake.
    ASSERT_EQ(request != nullptr, c.fits);
    if (!request) continue;
    EXPECT_EQ(request->statement_handle, 7);
    EXPECT_EQ(FieldText(request->sql_statement), c.text);
    // Matters most for the row that fills the field up to this last byte.
    EXPECT_EQ(request->sql_statement[sizeof request->sql_statement - 1], '\0');
  }
}

TEST(ModuleRecords, AFieldIsReadUpToItsNulAndNeverPastItsEnd) {
  // This array holds no NUL, so only its size can end the read.
  char full[4] = {'a', 'b', 'c', 'd'};
  char cut[4] = {'a', '\0', 'c', 'd'};
  EXPECT_EQ(FieldText(full), "abcd");
  EXPECT_EQ(FieldText(cut), "a");
  std::unique_ptr<FetchResult> record;
  // The first call finds an empty pointer and allocates the record. Ownership stays with the
  // unique_ptr; the returned pointer is borrowed from it.
  FetchResult* cleared = ClearedFetchResult(&record);
  ASSERT_EQ(cleared, record.get());
  EXPECT_EQ(FieldText(cleared->information), "");
  // Leaves a mark that the next call has to clear.
  cleared->information[0] = 'x';
  EXPECT_EQ(ClearedFetchResult(&record), cleared);  // reused, cleared again
  EXPECT_EQ(cleared->information[0], '\0');
}

TEST(TextEncoding, ConvertsUtf8AndUtf16BothWays) {
  // Characters of one, two, three and four bytes: ten bytes that become five UTF-16 units, the
  // last two a surrogate pair.
  const std::string kText = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // aé€😀
  std::u16string wide;
  Utf8ToUtf16(kText, &wide);
  EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600");
  std::string back;
  ASSERT_TRUE(Utf16ToUtf8(wide, &back));
  EXPECT_EQ(back, kText);
}

TEST(TextEncoding, ReplacesInvalidUtf8AndRefusesLoneSurrogates) {
  std::u16string wide;
  // The literal is split because a hex escape takes as many hex digits as follow, and the b would
  // be read as part of \xff.
  Utf8ToUtf16(
      "a\xff"
      "b\xc3",
      &wide);
  EXPECT_EQ(wide, u"a\uFFFDb\uFFFD");
  // The lead byte and its continuation byte are replaced together, so two bad bytes give one
  // U+FFFD.
  Utf8ToUtf16("\xc0\xaf", &wide);  // an overlong '/'
  EXPECT_EQ(wide, u"\uFFFD");
  std::string narrow;
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), &narrow));
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)), &narrow));
}

TEST(TextEncoding, ThePlainCLocaleMeansUtf8) {
  // The tests run in the C locale, as the module reads it.
  EXPECT_EQ(NarrowCodeset(), "UTF-8");
  std::string narrow;
  // ASCII has no é, so success here shows that the C locale is not taken as plain ASCII.
  ASSERT_TRUE(WideToNarrow(u"\u00e9", &narrow));
  EXPECT_EQ(narrow, "\xc3\xa9");
}

// UTF-8 to UTF-16 a unit at a time, as the driver once converted: the
// measure the one-pass conversion is held to.
std::u16string UnitByUnit(std::string_view in) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t c;
    // A length of 0 means that no valid character starts here; the code below then decides how
    // many bytes one U+FFFD covers.
    size_t length = lm::DecodeUtf8(in.data() + i, in.size() - i, &c);
    if (length > 0) {
      if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
      } else {
        // Above U+FFFF the character becomes a pair. For U+1F600 the rest is 0xF600: its upper
        // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      }
      i += length;
      continue;
    }
    // How many continuation bytes the lead byte promises. A stray continuation byte, or one from
    // 0xF8 up, promises none and is replaced alone.
    size_t extra = (b & 0xE0) == 0xC0   ? 1
                   : (b & 0xF0) == 0xE0 ? 2
                   : (b & 0xF8) == 0xF0 ? 3
                                        : 0;
    // Starting at 1 means that i always moves on. The loop takes only promised bytes that are
    // there: F0 9F 98 at the end of the text gives one U+FFFD, while FF FE gives two.
    size_t j = 1;
    while (j <= extra && i + j < in.size() && (p[i + j] & 0xC0) == 0x80) ++j;
    out.push_back(0xFFFD);
    i += j;
  }
  return out;
}

TEST(TextEncoding, OnePassConversionEqualsUnitByUnitOnEveryByteAndPair) {
  std::u16string wide = u"left over from the last field, longer than any";
  for (int a = 0; a < 256; ++a) {
    std::string one(1, static_cast<char>(a));
    Utf8ToUtf16(one, &wide);
    ASSERT_EQ(wide, UnitByUnit(one)) << a;
    for (int b = 0; b < 256; ++b) {
      std::string two = one + static_cast<char>(b);
      Utf8ToUtf16(two, &wide);
      ASSERT_EQ(wide, UnitByUnit(two)) << a << " " << b;
    }
  }
  const char* const kTexts[] = {"",
                                "plain ascii",
                                "caf\xc3\xa9",
                                "\xe2\x82\xac 5",
                                "\xf0\x9f\x98\x80",
                                "\xf0\x9f\x98\x80\xf0\x9f\x98",
                                "\xed\xa0\x80 surrogate half",
                                "\xc0\xaf overlong",
                                "\xf4\x90\x80\x80 past U+10FFFF",
                                "\xff\xfe",
                                "a\xe2\x82",
                                "\x80\x80\x80\x80",
                                "mixed \xc3\xa9\xf0\x9f\x98\x80\xe2"};
  for (const char* text : kTexts) {
    Utf8ToUtf16(text, &wide);
    EXPECT_EQ(wide, UnitByUnit(text)) << text;
  }
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "\xc3\xa9x\xf0\x9f\x98\x80\xff";
  Utf8ToUtf16(long_text, &wide);
  EXPECT_EQ(wide, UnitByUnit(long_text));
  // Runs of ASCII go sixteen and eight bytes at a time: a character that is
  // not ASCII at every place of such runs, and runs of every length.
  for (size_t at = 0; at < 48; ++at) {
    std::string text(48, 'a');
    text.replace(at, 1, "\xc3\xa9");
    Utf8ToUtf16(text, &wide);
    EXPECT_EQ(wide, UnitByUnit(text)) << at;
    const std::string run(at, 'z');
    Utf8ToUtf16(run, &wide);
    EXPECT_EQ(wide, UnitByUnit(run)) << at;
  }
}

TEST(TextEncoding, TheHostSetFollowsTheThreadsLocaleAsItChanges) {
  // Each change of the thread's locale is seen by the next conversion.
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  locale_t utf8_locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  ASSERT_NE(c_locale, nullptr);
  for (int round = 0; round < 3; ++round) {
    for (locale_t l : {c_locale, utf8_locale}) {
      // C.UTF-8 need not be installed; its rounds are then skipped.
      if (l == nullptr) continue;
      locale_t before = uselocale(l);
      EXPECT_EQ(NarrowCodeset(), "UTF-8");
      EXPECT_TRUE(HostIsUtf8());
      std::u16string wide;
      NarrowToWide("caf\xc3\xa9", &wide);
      EXPECT_EQ(wide, u"caf\u00e9");
      std::string narrow;
      ASSERT_TRUE(WideToNarrow(u"caf\u00e9", &narrow));
      EXPECT_EQ(narrow, "caf\xc3\xa9");
      // The thread must leave the locale before it is freed below, as freeing one still in use is
      // undefined.
      uselocale(before);
    }
  }
  freelocale(c_locale);
  if (utf8_locale != nullptr) freelocale(utf8_locale);
}

TEST(DisplayColumns, ReadsTheSixFieldsOfEachColumn) {
  // The tab-separated fields are name, type name, SQL type code, size, decimal digits and
  // nullability; a newline ends each column. The last argument is the number of columns wanted.
  auto columns = ParseDisplayColumns(
      "id\tINTEGER\t4\t10\t0\t0\nname\tVARCHAR(20)\t12\t20\t0\t1\n"
      "price\tNUMERIC(9,2)\t2\t9\t2\t2\n",
      3);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "id");
  EXPECT_EQ(columns[0].sql_type, SQL_INTEGER);
  EXPECT_EQ(columns[0].nullable, SQL_NO_NULLS);
  EXPECT_EQ(columns[1].type_name, "VARCHAR(20)");
  EXPECT_EQ(columns[1].column_size, 20u);
  EXPECT_EQ(columns[1].nullable, SQL_NULLABLE);
  EXPECT_EQ(columns[2].decimal_digits, 2);
  EXPECT_EQ(columns[2].nullable, SQL_NULLABLE_UNKNOWN);
}

TEST(DisplayColumns, ColumnsTheTextDoesNotDescribeAreUnnamedVarchars) {
  // The record cut the text inside the second line.
  auto columns = ParseDisplayColumns("a\tINTEGER\t4\t10\t0\t1\nb\tTE", 3);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "a");
  // A line that is cut short is dropped whole: even its name b, which did arrive, is not used.
  EXPECT_EQ(columns[1].name, "");
  EXPECT_EQ(columns[1].sql_type, SQL_VARCHAR);
  EXPECT_EQ(columns[2].column_size, 0u);
  // The stored size stays 0, and ColumnSize turns that into kUnknownTextSize for the caller.
  EXPECT_EQ(ColumnSize(columns[2]), kUnknownTextSize);
}

TEST(DisplayColumns, SizesFollowTheirTypes) {
  ColumnInfo c;
  c.sql_type = SQL_INTEGER;
  // Ten digits and a sign.
  EXPECT_EQ(DisplaySize(c), 11);
  EXPECT_EQ(OctetLength(c), 4);
  c.sql_type = SQL_TYPE_TIMESTAMP;
  c.decimal_digits = 3;
  EXPECT_EQ(ColumnSize(c), 23u);  // yyyy-mm-dd hh:mm:ss.fff
  EXPECT_EQ(VerboseType(c.sql_type), SQL_DATETIME);
  EXPECT_EQ(DateTimeSubcode(c.sql_type), SQL_CODE_TIMESTAMP);
  EXPECT_EQ(Odbc2Type(c.sql_type), SQL_TIMESTAMP);
  c.sql_type = SQL_VARBINARY;
  c.column_size = 16;
  // Each byte is shown as two hex digits.
  EXPECT_EQ(DisplaySize(c), 32);
}

TEST(BoundDescriptions, DecimalsStayDecimalsUnlessTheirValuesOutgrowAReader) {
  struct Case {
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT described_type;
    SQLULEN described_size;
    SQLSMALLINT described_digits;
  };
  const Case kCases[] = {
      {"DECIMAL(50,2)", SQL_DECIMAL, 50, 2, SQL_DECIMAL, 50, 2},
      {"NUMERIC(9)", SQL_NUMERIC, 9, 0, SQL_NUMERIC, 9, 0},
      {"NUMERIC without precision (28, 6 from the gateway)", SQL_NUMERIC,
       kUnboundedNumericSize, kUnboundedNumericScale, SQL_NUMERIC, 28, 6},
      {"NUMERIC without a size", SQL_NUMERIC, 0, 0, SQL_NUMERIC, 28, 6},
      {"NUMERIC(96,96): 0. and 96 digits and a sign fit", SQL_NUMERIC, 96, 96,
       SQL_NUMERIC, 96, 96},
      {"NUMERIC(98): 98 digits and a sign fit", SQL_NUMERIC, 98, 0, SQL_NUMERIC,
       98, 0},
      {"NUMERIC(98,1) is one character too long", SQL_NUMERIC, 98, 1,
       SQL_VARCHAR, 100, 0},
      {"NUMERIC(1000,0)", SQL_NUMERIC, 1000, 0, SQL_VARCHAR, 1001, 0},
      {"an INTEGER stays", SQL_INTEGER, 10, 0, SQL_INTEGER, 10, 0},
      {"a VARCHAR stays", SQL_VARCHAR, 10, 0, SQL_VARCHAR, 10, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ColumnInfo info;
    info.type_name = "DECIMAL(50,2)";
    info.sql_type = c.type;
    info.column_size = c.size;
    info.decimal_digits = c.digits;
    std::vector<ColumnInfo> columns{info};
    BoundDescriptions(&columns);
    EXPECT_EQ(columns[0].sql_type, c.described_type);
    EXPECT_EQ(columns[0].type_name, "DECIMAL(50,2)");
    EXPECT_EQ(columns[0].column_size, c.described_size);
    EXPECT_EQ(columns[0].decimal_digits, c.described_digits);
  }
}

TEST(BoundArrays, RowsLieValueByValueOrRecordByRecordAfterTheOffset) {
  struct Case {
    const char* name;
    SQLSMALLINT c_type;
    SQLLEN buffer_length;
    SQLLEN offset;
    SQLULEN bind_type;
    size_t row;
    SQLLEN expected;  // bytes from the base
  };
  // The address is base + offset + row * step. By column the step is the value's size, so row 3 of
  // the integers lies at 3 * 4 = 12 whatever the buffer length; by row it is bind_type, so 4 + 1 *
  // 40 = 44.
  const Case kCases[] = {
      {"column-wise integers", SQL_C_SLONG, 100, 0, SQL_BIND_BY_COLUMN, 3, 12},
      {"column-wise texts", SQL_C_CHAR, 21, 0, SQL_BIND_BY_COLUMN, 2, 42},
      {"column-wise with an offset", SQL_C_SSHORT, 0, 8, SQL_BIND_BY_COLUMN, 1,
       10},
      {"row-wise records", SQL_C_DOUBLE, 0, 0, 40, 2, 80},
      {"row-wise with an offset", SQL_C_CHAR, 16, 4, 40, 1, 44},
  };
  alignas(8) char array[256];
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoundValue(array, c.offset, c.bind_type,
                         BoundValueSize(c.c_type, c.buffer_length), c.row),
              array + c.expected);
  }
  // A null base stays null; adding the offset would turn it into an address that looks usable.
  EXPECT_EQ(BoundValue(nullptr, 8, SQL_BIND_BY_COLUMN, 4, 1), nullptr);
}

TEST(BoundArrays, FixedSizeTypesHaveTheirSizeAndTextsTheBufferLength) {
  EXPECT_EQ(FixedCTypeSize(SQL_C_TYPE_TIMESTAMP), sizeof(SQL_TIMESTAMP_STRUCT));
  EXPECT_EQ(FixedCTypeSize(SQL_C_UBIGINT), 8u);
  EXPECT_EQ(FixedCTypeSize(SQL_C_WCHAR), 0u);
  EXPECT_EQ(BoundValueSize(SQL_C_BINARY, 33), 33);
  EXPECT_EQ(BoundValueSize(SQL_C_BIT, 33), 1);
  EXPECT_TRUE(IsConvertedCType(SQL_C_WCHAR));
  EXPECT_TRUE(IsConvertedCType(SQL_C_DATE));
  EXPECT_TRUE(IsConvertedCType(SQL_C_NUMERIC));
  EXPECT_EQ(BoundValueSize(SQL_C_NUMERIC, 33),
            static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT)));
  EXPECT_FALSE(IsConvertedCType(SQL_C_INTERVAL_DAY));
  EXPECT_FALSE(IsConvertedCType(SQL_C_DEFAULT));
}

}  // namespace
}  // namespace lm::driver
