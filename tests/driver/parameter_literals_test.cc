// The marker scanner, the literal writer and the escape clauses, as tables:
// what the statement becomes for each engine's dialect.
#include "driver/parameter_literals.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/escape_clauses.h"

namespace lm::driver {
namespace {

enum class Backend { kSqlite, kPostgres };

const Dialect& Of(Backend backend) {
  return *FindDialect(backend == Backend::kSqlite ? "SQLite 3.40.1"
                                                  : "PostgreSQL 15.18");
}

// Each backend of a table of cases, with the case and the backend named.
// The case's text for it is want (nullptr where it has none), and state the
// SQLSTATE of the one diagnostic it gives where it has none; write is the
// operation under test.
template <typename Case, typename Write>
void ExpectTextOrStateOnEachBackend(const Case& c, Write write) {
  for (Backend backend : {Backend::kSqlite, Backend::kPostgres}) {
    SCOPED_TRACE(std::string(c.name) + (backend == Backend::kSqlite
                                            ? " on SQLite"
                                            : " on PostgreSQL"));
    const char* want = backend == Backend::kSqlite ? c.sqlite : c.postgres;
    std::string out;
    Diagnostics diag;
    const bool ok = write(Of(backend), &out, &diag);
    EXPECT_EQ(ok, want != nullptr);
    if (want) {
      EXPECT_EQ(out, want);
    } else {
      ASSERT_EQ(diag.records().size(), 1u);
      EXPECT_EQ(diag.records()[0].sqlstate, c.state);
    }
  }
}

struct MarkerCase {
  const char* name;
  const char* sql;
  Backend backend;
  std::vector<size_t> markers;
};

TEST(FindMarkers, AQuestionMarkInALiteralAnIdentifierOrACommentIsNoMarker) {
  const MarkerCase kCases[] = {
      {"two plain markers",
       "insert into t values (?, ?)",
       Backend::kSqlite,
       {22, 25}},
      {"in a string literal", "select '?', ? from t", Backend::kSqlite, {12}},
      {"after a doubled quote", "select 'it''s ?', ?", Backend::kSqlite, {18}},
      {"in a quoted identifier",
       "select \"a?\" from t where x = ?",
       Backend::kSqlite,
       {29}},
      {"in a line comment", "select ? -- why?\n, ?", Backend::kSqlite, {7, 19}},
      {"in a block comment", "select /* ? */ ?", Backend::kSqlite, {15}},
      {"in SQLite's bracketed identifier",
       "select [a?b], ?",
       Backend::kSqlite,
       {14}},
      {"in SQLite's backquoted identifier",
       "select `a?b`, ?",
       Backend::kSqlite,
       {14}},
      {"in PostgreSQL's E string with an escaped quote",
       "select E'\\'?', ?",
       Backend::kPostgres,
       {15}},
      {"in PostgreSQL's dollar quotes",
       "select $x$ ? $x$, ?",
       Backend::kPostgres,
       {18}},
      {"in a nested PostgreSQL comment",
       "select /* /* ? */ ? */ ?",
       Backend::kPostgres,
       {23}},
      {"a literal that never ends", "select ?, 'abc ?", Backend::kSqlite, {7}},
  };
  for (const MarkerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindMarkers(c.sql, Of(c.backend)), c.markers);
  }
}

// A value of a C type, kept alive for the ParamValue that points at it.
struct Held {
  std::string bytes;
  ParamValue value;
};

template <typename T>
Held Fixed(SQLSMALLINT c_type, SQLSMALLINT sql_type, T v) {
  Held h;
  h.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
  h.value.c_type = c_type;
  h.value.sql_type = sql_type;
  return h;
}

// An SQL_C_NUMERIC value: the integer `scaled` (at most 64 bits here) with
// the sign, read at the descriptor's precision and scale; the struct's own
// precision and scale say something else, which is never read.
Held Numeric(uint64_t scaled, bool negative, SQLSMALLINT precision,
             SQLSMALLINT scale) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 1;
  n.scale = 9;
  n.sign = negative ? 0 : 1;
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(scaled >> 8 * i);
  Held h = Fixed(SQL_C_NUMERIC, SQL_NUMERIC, n);
  h.value.precision = precision;
  h.value.scale = scale;
  return h;
}

Held Text(std::string s, SQLSMALLINT sql_type = SQL_VARCHAR,
          SQLSMALLINT c_type = SQL_C_CHAR) {
  Held h;
  h.bytes = std::move(s);
  h.value.c_type = c_type;
  h.value.sql_type = sql_type;
  return h;
}

struct LiteralCase {
  const char* name;
  Held held;
  const char* sqlite;    // nullptr: refused, with sqlite_state
  const char* postgres;  // nullptr: refused, with postgres_state
  const char* state;
};

TEST(WriteLiteral, WritesEachValueAsOneLiteralOfTheBackend) {
  Held null_value = Text("x");
  null_value.value.is_null = true;
  SQL_DATE_STRUCT date{2024, 2, 29};
  SQL_DATE_STRUCT bad_date{2023, 2, 29};
  SQL_TIME_STRUCT time{23, 59, 58};
  SQL_TIMESTAMP_STRUCT ts{2024, 1, 31, 10, 0, 5, 250000000};
  SQLGUID guid{0x0e2f7c1a,
               0x5b3d,
               0x4e8f,
               {0x9a, 0x6b, 0x1c, 0x2d, 0x3e, 0x4f, 0x5a, 0x6b}};
  const LiteralCase kCases[] = {
      {"NULL", null_value, "NULL", "NULL", ""},
      {"a text", Text("abc"), "'abc'", "'abc'", ""},
      {"an empty text", Text(""), "''", "''", ""},
      {"quotes doubled", Text("it's ''"), "'it''s '''''", "'it''s '''''", ""},
      {"a backslash", Text("a\\b"), "'a\\b'", "E'a\\\\b'", ""},
      {"a comment and a semicolon", Text("x'; drop table t; --"),
       "'x''; drop table t; --'", "'x''; drop table t; --'", ""},
      {"a NUL", Text(std::string("a\0b", 3)), "CAST(X'610062' AS TEXT)",
       nullptr, "22021"},
      {"invalid UTF-8", Text("a\xff"), "CAST(X'61ff' AS TEXT)", nullptr,
       "22021"},
      {"a carriage return", Text("a\rb"), "CAST(X'610d62' AS TEXT)",
       "E'a\\x0db'", ""},
      {"non-ASCII",
       Text("Gr\xc3\xbc\xc3\x9f"
            "e"),
       "'Gr\xc3\xbc\xc3\x9f"
       "e'",
       "'Gr\xc3\xbc\xc3\x9f"
       "e'",
       ""},
      {"a wide text", Text(std::string("h\0i\0", 4), SQL_WVARCHAR, SQL_C_WCHAR),
       "'hi'", "'hi'", ""},
      {"a blob",
       Text(std::string("\x00\xff\x27", 3), SQL_VARBINARY, SQL_C_BINARY),
       "X'00ff27'", "decode('00ff27','hex')", ""},
      {"a number as text", Text(" -12.5e3 ", SQL_DECIMAL), "(-12.5e3)",
       "(-12.5e3)", ""},
      {"a huge number as text",
       Text("123456789012345678901234567890", SQL_NUMERIC),
       "123456789012345678901234567890", "123456789012345678901234567890", ""},
      {"a text that is no number", Text("1; drop table t", SQL_INTEGER),
       nullptr, nullptr, "22018"},
      {"a negative integer", Fixed<int32_t>(SQL_C_SLONG, SQL_INTEGER, -5),
       "(-5)", "(-5)", ""},
      {"the smallest bigint",
       Fixed<int64_t>(SQL_C_SBIGINT, SQL_BIGINT, INT64_MIN),
       "(-9223372036854775808)", "(-9223372036854775808)", ""},
      {"the biggest ubigint",
       Fixed<uint64_t>(SQL_C_UBIGINT, SQL_BIGINT, UINT64_MAX),
       "18446744073709551615", "18446744073709551615", ""},
      {"a double", Fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE, 0.1), "0.1", "0.1",
       ""},
      {"a whole double stays a real",
       Fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE, 2.0), "2.0", "2.0", ""},
      {"a huge double", Fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE, -1e300),
       "(-1e+300)", "(-1e+300)", ""},
      {"a float", Fixed<float>(SQL_C_FLOAT, SQL_REAL, 0.25f), "0.25", "0.25",
       ""},
      {"infinity",
       Fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE,
                     std::numeric_limits<double>::infinity()),
       "9e999", "'Infinity'::float8", ""},
      {"NaN", Fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE, std::nan("")), nullptr,
       "'NaN'::float8", "22003"},
      {"a bit", Fixed<unsigned char>(SQL_C_BIT, SQL_BIT, 1), "1", "'1'", ""},
      {"a date", Fixed(SQL_C_TYPE_DATE, SQL_TYPE_DATE, date), "'2024-02-29'",
       "DATE '2024-02-29'", ""},
      {"an impossible date", Fixed(SQL_C_TYPE_DATE, SQL_TYPE_DATE, bad_date),
       nullptr, nullptr, "22007"},
      {"a time", Fixed(SQL_C_TYPE_TIME, SQL_TYPE_TIME, time), "'23:59:58'",
       "TIME '23:59:58'", ""},
      {"a GUID", Fixed(SQL_C_GUID, SQL_GUID, guid),
       "'0e2f7c1a-5b3d-4e8f-9a6b-1c2d3e4f5a6b'",
       "'0e2f7c1a-5b3d-4e8f-9a6b-1c2d3e4f5a6b'", ""},
      {"a timestamp", Fixed(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, ts),
       "'2024-01-31 10:00:05.25'", "TIMESTAMP '2024-01-31 10:00:05.25'", ""},
      {"a NUMERIC struct at the default scale 0", Numeric(12345, false, 38, 0),
       "12345", "12345", ""},
      {"a NUMERIC struct at scale 2", Numeric(12345, true, 10, 2), "(-123.45)",
       "(-123.45)", ""},
      {"a NUMERIC struct below 1", Numeric(5, false, 5, 3), "0.005", "0.005",
       ""},
      {"a NUMERIC struct at a negative scale", Numeric(12, false, 5, -2),
       "1200", "1200", ""},
      {"a NUMERIC struct of more digits than its precision",
       Numeric(12345, false, 4, 0), nullptr, nullptr, "22003"},
      {"a NUMERIC precision beyond 38", Numeric(1, false, 39, 0), nullptr,
       nullptr, "HY104"},
  };
  for (const LiteralCase& c : kCases) {
    ParamValue v = c.held.value;
    v.data = c.held.bytes.data();
    v.length = c.held.bytes.size();
    ExpectTextOrStateOnEachBackend(
        c, [&](const Dialect& dialect, std::string* out, Diagnostics* diag) {
          return WriteLiteral(v, dialect, out, diag);
        });
  }
}

TEST(FillMarkers, ALiteralNeverRunsIntoItsNeighbours) {
  const char* sql = "select 1-?, ?e5, x.?";
  std::vector<size_t> markers = FindMarkers(sql, Of(Backend::kSqlite));
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(FillMarkers(sql, markers, {"(-5)", "1", "'a'"}),
            "select 1-(-5), 1 e5, x. 'a'");
}

struct EscapeCase {
  const char* name;
  const char* sql;
  const char* sqlite;  // nullptr: refused with state
  const char* postgres;
  const char* state;
};

TEST(TranslateEscapes, TranslatesEachClauseForTheBackend) {
  const EscapeCase kCases[] = {
      {"a date", "select {d '2024-01-31'}", "select '2024-01-31'",
       "select DATE '2024-01-31'", ""},
      {"a time", "select {t '10:11:12'}", "select '10:11:12'",
       "select TIME '10:11:12'", ""},
      {"a timestamp", "select {ts '2024-01-31 10:11:12'}",
       "select '2024-01-31 10:11:12'", "select TIMESTAMP '2024-01-31 10:11:12'",
       ""},
      {"a scalar function", "select {fn UCASE('a')}", "select upper(('a'))",
       "select upper(('a'))", ""},
      {"nested functions", "select {fn LCASE({fn LTRIM(' A')})}",
       "select lower((ltrim((' A'))))", "select lower((ltrim((' A'))))", ""},
      {"arguments with commas inside", "select {fn CONCAT('a,b', f(1, 2))}",
       "select (('a,b') || (f(1, 2)))", "select (('a,b') || (f(1, 2)))", ""},
      {"a function without arguments", "select {fn PI()}", "select pi()",
       "select pi()", ""},
      {"a function one backend lacks", "select {fn REPEAT('a', 3)}", nullptr,
       "select repeat(('a'), (3))", "HYC00"},
      {"a function neither has", "select {fn SOUNDEX('a')}", nullptr, nullptr,
       "HYC00"},
      {"an unknown function", "select {fn NOSUCH(1)}", nullptr, nullptr,
       "42000"},
      {"an outer join", "select * from {oj a left outer join b on a.i = b.i}",
       "select * from a left outer join b on a.i = b.i",
       "select * from a left outer join b on a.i = b.i", ""},
      {"a like escape", "select 1 where 'a%' like 'a\\%' {escape '\\'}",
       "select 1 where 'a%' like 'a\\%' ESCAPE '\\'",
       "select 1 where 'a%' like 'a\\%' ESCAPE '\\'", ""},
      {"a procedure call", "{call p(1)}", nullptr, "CALL p(1)", "HYC00"},
      {"braces in a literal are left alone", "select '{d x}', \"{fn}\"",
       "select '{d x}', \"{fn}\"", "select '{d x}', \"{fn}\"", ""},
      {"braces in a comment are left alone", "select 1 -- {oj\n",
       "select 1 -- {oj\n", "select 1 -- {oj\n", ""},
      {"a brace that never closes", "select {d '2024-01-31'", nullptr, nullptr,
       "42000"},
      {"an unknown clause", "select {guess 1}", nullptr, nullptr, "42000"},
      {"a date that is no literal", "select {d 2024}", nullptr, nullptr,
       "42000"},
  };
  for (const EscapeCase& c : kCases) {
    ExpectTextOrStateOnEachBackend(
        c, [&](const Dialect& dialect, std::string* out, Diagnostics* diag) {
          return TranslateEscapes(c.sql, dialect, out, diag);
        });
  }
}

TEST(TranslateEscapes, NamesTheFunctionTheBackendLacks) {
  std::string out;
  Diagnostics diag;
  EXPECT_FALSE(TranslateEscapes("select {fn MONTHNAME(d)}",
                                Of(Backend::kSqlite), &out, &diag));
  ASSERT_EQ(diag.records().size(), 1u);
  EXPECT_NE(diag.records()[0].message.find("MONTHNAME"), std::string::npos);
  EXPECT_NE(diag.records()[0].message.find("SQLite"), std::string::npos);
}

}  // namespace
}  // namespace lm::driver

namespace lm::driver {
namespace {

TEST(ScalarFunctionBits, ReportExactlyTheFunctionsTheBackendHas) {
  struct Case {
    const char* name;
    unsigned info_type;
    uint32_t bit;
    bool sqlite, postgres;
  };
  const Case kCases[] = {
      {"UCASE on both", SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE, true, true},
      {"REPEAT on PostgreSQL only", SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT,
       false, true},
      {"SOUNDEX on neither", SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX, false,
       false},
      {"MOD on both", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD, true, true},
      {"MONTHNAME on PostgreSQL only", SQL_TIMEDATE_FUNCTIONS,
       SQL_FN_TD_MONTHNAME, false, true},
      {"IFNULL on both", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        (ScalarFunctionBits(c.info_type, Of(Backend::kSqlite)) & c.bit) != 0,
        c.sqlite);
    EXPECT_EQ(
        (ScalarFunctionBits(c.info_type, Of(Backend::kPostgres)) & c.bit) != 0,
        c.postgres);
  }
}

}  // namespace
}  // namespace lm::driver
