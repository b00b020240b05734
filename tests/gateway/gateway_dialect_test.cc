// What a client of each engine learns from the gateway, end to end through
// the real dozod-gateway: the ODBC types of result and catalog columns, the
// values of the types whose text the gateway rewrites, the SQLSTATE in front
// of every error, a failed statement inside a transaction, the session
// settings, and the engine's notices. The same tests run against SQLite and
// PostgreSQL (see test_backend.h); the cases differ where the engines do.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"

namespace lm::gateway::test {
namespace {

constexpr bool kPostgres =
#ifdef LM_TEST_BACKEND_POSTGRESQL
    true;
#else
    false;
#endif

class GatewayDialect : public ::testing::Test {
 protected:
  GatewayDialect()
      : site_(SiteOptions{backend_.database_section(), 0}), server_(site_) {
    const std::string reply = client_.Connect();
    EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
    engine_ = Value(reply, "information");
  }

  void MustRun(const std::string& sql) {
    const std::string reply = client_.Execute(sql, 9);
    ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << sql << "\n" << reply;
  }

  // The first column's first value of a query.
  std::string One(const std::string& sql) {
    const std::string executed = client_.Execute(sql, 8);
    EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << sql << executed;
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(client_.Fetch(8, 1), "information"));
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<no row>";
    return *rows[0][0];
  }

  TestBackend backend_;
  Site site_;
  GatewayServer server_;
  GatewayClient client_{server_.reference()};
  std::string engine_;
};

// --- types ------------------------------------------------------------------

struct TypeCase {
  const char* name;
  const char* declared;  // the column's declared type in CREATE TABLE
  const char* literal;   // the value inserted
  const char* code;      // display_column and SQLColumns' DATA_TYPE
  const char* size;
  const char* digits;  // display_column's; SQLColumns' DECIMAL_DIGITS or NULL
  const char* value;   // as fetched
};

#ifdef LM_TEST_BACKEND_POSTGRESQL
const TypeCase kTypeCases[] = {
    {"money", "money", "'-1234567.5'", "6", "15", nullptr, "-1234567.50"},
    {"uuid", "uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", "-11", "36",
     nullptr, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    {"character(n)", "character(5)", "'ab'", "1", "5", nullptr, "ab   "},
    {"time", "time", "'03:04:05.25'", "92", "15", "6", "03:04:05.25"},
    {"time(0)", "time(0)", "'03:04:05'", "92", "8", "0", "03:04:05"},
    {"time with time zone", "time with time zone", "'03:04:05+02'", "92", "15",
     "6", "03:04:05+02"},
    {"unconstrained numeric", "numeric", "'12.125'", "2", "28", "6", "12.125"},
    {"numeric(10,2)", "numeric(10,2)", "'12.125'", "2", "10", "2", "12.13"},
    {"integer", "integer", "2147483647", "4", "10", "0", "2147483647"},
};
#else
const TypeCase kTypeCases[] = {
    {"64-bit INTEGER", "INTEGER", "9223372036854775807", "-5", "19", "0",
     "9223372036854775807"},
    {"INT", "INT", "-9223372036854775808", "-5", "19", "0",
     "-9223372036854775808"},
    {"NUMERIC", "NUMERIC", "12.125", "2", "28", "6", "12.125"},
    {"NUMERIC(10,2)", "NUMERIC(10,2)", "12.5", "2", "10", "2", "12.5"},
    {"TIMESTAMP", "TIMESTAMP", "'2024-01-02 03:04:05.5'", "93", "29", "9",
     "2024-01-02 03:04:05.5"},
    {"DATETIME", "DATETIME", "'2024-01-02 03:04:05.123456789'", "93", "29", "9",
     "2024-01-02 03:04:05.123456789"},
    {"TIMESTAMP(3)", "TIMESTAMP(3)", "'2024-01-02 03:04:05.500'", "93", "23",
     "3", "2024-01-02 03:04:05.500"},
    {"CHAR(n)", "CHAR(5)", "'ab'", "1", "5", nullptr, "ab"},
    {"VARCHAR(n)", "VARCHAR(5)", "'ab'", "12", "5", nullptr, "ab"},
};
#endif

TEST_F(GatewayDialect, ColumnsAreDescribedByTheirOdbcTypesAndTheCatalogAgrees) {
  int k = 0;
  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.name);
    // A table of its own each: the statements of the last are still open.
    const std::string table = "typed_" + std::to_string(k++);
    const std::string query = "SELECT v FROM " + table;
    MustRun("CREATE TABLE " + table + " (v " + c.declared + ")");
    MustRun("INSERT INTO " + table + " VALUES (" + c.literal + ")");
    for (const char* method : {"SQLPrepare", "SQLExecute"}) {
      SCOPED_TRACE(method);
      const std::string reply = client_.Statement(method, query, 2);
      const std::vector<DecodedRow> columns =
          DecodeRows(Value(reply, "display_column"));
      ASSERT_EQ(columns.size(), 1u) << reply;
      EXPECT_EQ(columns[0][2], std::string(c.code)) << "type code";
      EXPECT_EQ(columns[0][3], std::string(c.size)) << "column size";
      EXPECT_EQ(columns[0][4], std::string(c.digits ? c.digits : "0"))
          << "decimal digits";
    }
    EXPECT_EQ(One(query), c.value);
    const std::vector<DecodedRow> catalog = DecodeRows(
        Value(client_.Catalog("SQLColumns", table, "v"), "information"));
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0][4], std::string(c.code)) << "DATA_TYPE";
    EXPECT_EQ(catalog[0][6], std::string(c.size)) << "COLUMN_SIZE";
    EXPECT_EQ(catalog[0][8], c.digits ? Field(c.digits) : Field())
        << "DECIMAL_DIGITS";
  }
}

TEST_F(GatewayDialect, AggregatesAndMoneyValuesAreNumbersWithTheirDigits) {
  MustRun("CREATE TABLE amounts (n BIGINT)");
  MustRun("INSERT INTO amounts VALUES (1), (2), (9223372036854775807)");
  struct Case {
    const char* sql;
    const char* code;
    const char* value;
  };
  const Case kCases[] = {
#ifdef LM_TEST_BACKEND_POSTGRESQL
      {"SELECT sum(n) FROM amounts", "2", "9223372036854775810"},
      {"SELECT avg(n) FROM amounts WHERE n < 3", "2", "1.5000000000000000"},
      {"SELECT CAST(12.5 AS numeric)", "2", "12.5"},
      {"SELECT '1234567.891'::money", "6", "1234567.89"},
      {"SELECT '-0.07'::money", "6", "-0.07"},
      {"SELECT '92233720368547758.07'::money", "6", "92233720368547758.07"},
      {"SELECT '-92233720368547758.08'::money", "6", "-92233720368547758.08"},
#else
      {"SELECT sum(n) FROM amounts WHERE n < 3", "-5", "3"},
      {"SELECT avg(n) FROM amounts WHERE n < 3", "8", "1.5"},
      {"SELECT CAST(12.5 AS NUMERIC)", "8", "12.5"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    const std::string reply = client_.Execute(c.sql, 3);
    const std::vector<DecodedRow> columns =
        DecodeRows(Value(reply, "display_column"));
    ASSERT_EQ(columns.size(), 1u) << reply;
    EXPECT_EQ(columns[0][2], std::string(c.code));
    if (std::string(c.code) == "2") {
      EXPECT_EQ(columns[0][3], std::string("28"));
      EXPECT_EQ(columns[0][4], std::string("6"));
    }
    EXPECT_EQ(One(c.sql), c.value);
  }
}

// --- errors -----------------------------------------------------------------

TEST_F(GatewayDialect, EveryErrorTextBeginsWithTheSqlStateOfItsKind) {
  MustRun("CREATE TABLE parents (id INTEGER PRIMARY KEY)");
  MustRun(
      "CREATE TABLE rules (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
      " parent INTEGER REFERENCES parents (id), n INTEGER CHECK (n > 0))");
  MustRun("INSERT INTO rules VALUES (1, 'a', NULL, 1)");
  if (!kPostgres) MustRun("PRAGMA foreign_keys = ON");
  struct Case {
    const char* name;
    const char* method;
    std::string sql;
    const char* sqlite_state;
    const char* postgres_state;
    bool refusal;  // the gateway's own (-1)
  };
  const Case kCases[] = {
      {"unique", "SQLExecute", "INSERT INTO rules VALUES (1, 'b', NULL, 1)",
       "23505", "23505", false},
      {"not null", "SQLExecute", "INSERT INTO rules VALUES (2, NULL, NULL, 1)",
       "23502", "23502", false},
      {"foreign key", "SQLExecute", "INSERT INTO rules VALUES (3, 'c', 7, 1)",
       "23503", "23503", false},
      {"check", "SQLExecute", "INSERT INTO rules VALUES (4, 'd', NULL, 0)",
       "23514", "23514", false},
      {"syntax", "SQLPrepare", "SELEKT 1", "42000", "42601", false},
      {"no such table", "SQLExecute", "SELECT * FROM no_such_table", "42000",
       "42P01", false},
      {"not an integer key", "SQLExecute",
       "INSERT INTO rules VALUES ('x', 'e', NULL, 1)", "22018", "22P02", false},
      {"empty", "SQLExecute", "", "42000", "42000", true},
      {"a setting of no known name", "SQLExecute", "@@DOZOD-SET colour=blue",
       "HY092", "HY092", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string reply = client_.Statement(c.method, c.sql, 5);
    EXPECT_EQ(Value(reply, "class_name"), "Error") << reply;
    const std::string state = kPostgres ? c.postgres_state : c.sqlite_state;
    EXPECT_EQ(Value(reply, "error_text").substr(0, 6), state + " ") << reply;
    if (c.refusal) {
      EXPECT_EQ(Value(reply, "VEP_error_code"), "-1");
    }
  }
  if (!kPostgres) {
    MustRun(
        "CREATE TRIGGER no_big BEFORE INSERT ON parents WHEN NEW.id > 100"
        " BEGIN SELECT RAISE(ABORT, 'too big'); END");
    const std::string raised =
        client_.Execute("INSERT INTO parents VALUES (101)", 5);
    EXPECT_EQ(Value(raised, "error_text"), "23000 too big");
    EXPECT_EQ(Value(raised, "VEP_error_code"), "1811")
        << "SQLite's extended code stays the native one";
  }
  // The fetch replies' errors, which are the gateway's own.
  const std::string nothing = client_.Fetch(77, 1);
  EXPECT_EQ(Value(nothing, "error").substr(0, 6), "24000 ") << nothing;
  client_.Execute("SELECT id FROM rules", 6);
  const std::string skipped = client_.Fetch(6, 3);
  EXPECT_EQ(Value(skipped, "error").substr(0, 6), "HY010 ") << skipped;
}

// --- a failed statement inside a transaction --------------------------------

TEST_F(GatewayDialect, AFailedStatementInATransactionIsUndoneAloneByDefault) {
  MustRun("CREATE TABLE kept (id INTEGER PRIMARY KEY)");
  MustRun("INSERT INTO kept VALUES (3)");
  MustRun("BEGIN");
  MustRun("INSERT INTO kept VALUES (1)");
  // A failure at each stage of a statement: running, parsing, a row.
  EXPECT_EQ(
      Value(client_.Execute("INSERT INTO kept VALUES (1)", 4), "class_name"),
      "Error");
  EXPECT_EQ(Value(client_.Statement("SQLPrepare", "SELEKT 1", 4), "class_name"),
            "Error");
  EXPECT_EQ(
      Value(client_.Execute("SELECT * FROM no_such_table", 4), "class_name"),
      "Error");
  client_.Execute("SELECT 1 / (3 - id) FROM kept ORDER BY id", 4);
  client_.Fetch(4, 1);
  // The client's own savepoint stays its own.
  MustRun("SAVEPOINT mine");
  MustRun("INSERT INTO kept VALUES (5)");
  MustRun("ROLLBACK TO SAVEPOINT mine");
  MustRun("INSERT INTO kept VALUES (2)");
  MustRun("COMMIT");
  EXPECT_EQ(One("SELECT count(*) FROM kept"), "3");
  EXPECT_EQ(One("SELECT sum(id) FROM kept"), "6");
}

TEST_F(GatewayDialect, TheSessionSettingOnErrorChoosesWhatAFailureUndoes) {
  MustRun("CREATE TABLE kept (id INTEGER PRIMARY KEY)");
  const std::string set =
      client_.Execute("@@DOZOD-SET on_error=transaction", 1);
  EXPECT_EQ(Value(set, "class_name"), "RowCount") << set;
  EXPECT_EQ(Value(set, "VEP_error_code"), "0");
  EXPECT_EQ(Value(set, "error_text"), "");
  EXPECT_EQ(Value(set, "no_of_tags"), "0");
  MustRun("BEGIN");
  MustRun("INSERT INTO kept VALUES (1)");
  EXPECT_EQ(
      Value(client_.Execute("INSERT INTO kept VALUES (1)", 4), "class_name"),
      "Error");
  const std::string after = client_.Execute("INSERT INTO kept VALUES (2)", 4);
  if (kPostgres) {
    // The transaction is aborted until it is rolled back.
    EXPECT_EQ(Value(after, "error_text").substr(0, 6), "25P02 ") << after;
    MustRun("ROLLBACK");
    EXPECT_EQ(One("SELECT count(*) FROM kept"), "0");
  } else {
    // SQLite undoes the failed statement alone in either mode.
    EXPECT_EQ(Value(after, "VEP_error_code"), "0") << after;
    MustRun("COMMIT");
    EXPECT_EQ(One("SELECT count(*) FROM kept"), "2");
  }
  // Back to the default.
  EXPECT_EQ(Value(client_.Statement("SQLPrepare",
                                    "@@DOZOD-SET on_error=statement", 1),
                  "no_of_tags"),
            "-1");
  MustRun("@@DOZOD-SET on_error=statement");
  MustRun("BEGIN");
  MustRun("INSERT INTO kept VALUES (10)");
  client_.Execute("INSERT INTO kept VALUES (10)", 4);
  MustRun("INSERT INTO kept VALUES (11)");
  MustRun("COMMIT");
  EXPECT_EQ(One("SELECT count(*) FROM kept WHERE id >= 10"), "2");

  struct Refused {
    const char* sql;
    const char* state;
  };
  const Refused kRefused[] = {
      {"@@DOZOD-SET on_error=sometimes", "HY024"},
      {"@@DOZOD-SET binary_in_pieces=base32", "HY024"},
      {"@@DOZOD-SET binary_in_pieces=BASE64", "HY024"},
      {"@@DOZOD-SET on_error = statement", "HY092"},
      {"@@DOZOD-SET isolation=serializable", "HY092"},
      {"@@DOZOD-SET", "42000"},
      {"@@DOZOD-SETon_error=statement", "42000"},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.sql);
    const std::string reply = client_.Execute(r.sql, 1);
    EXPECT_EQ(Value(reply, "class_name"), "Error");
    EXPECT_EQ(Value(reply, "VEP_error_code"), "-1");
    EXPECT_EQ(Value(reply, "error_text").substr(0, 6),
              std::string(r.state) + " ")
        << reply;
  }
}

TEST_F(GatewayDialect, TheSessionSettingLastTripMarksTheTripOfTheLastRows) {
  // 3,000 rows of about 27 bytes: four trips of rows, then the empty one.
  const std::string kMany =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
      "i < 3000) SELECT i, 'abcdefghijklmnopqrst' FROM n";
  struct Trip {
    std::string rows, error;
  };
  // Every trip of a result up to and with the first without rows.
  const auto trips = [&](const std::string& sql) {
    std::vector<Trip> seen;
    const std::string executed = client_.Execute(sql, 3);
    EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
    for (int trip = 1; trip <= 20; ++trip) {
      const std::string reply = client_.Fetch(3, trip);
      EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
      seen.push_back(
          {Value(reply, "no_of_result_sets"), Value(reply, "error")});
      if (seen.back().rows == "0") break;
    }
    return seen;
  };
  const auto errors = [](const std::vector<Trip>& seen) {
    std::vector<std::string> out;
    for (const Trip& t : seen) out.push_back(t.error);
    return out;
  };
  const std::string kMark = "@@DOZOD-LAST";
  // A session that did not ask: every trip as it always was.
  EXPECT_EQ(errors(trips("SELECT 7")), (std::vector<std::string>{"", ""}));
  const std::vector<std::string> unmarked = errors(trips(kMany));
  EXPECT_GE(unmarked.size(), 3u);
  EXPECT_EQ(unmarked, std::vector<std::string>(unmarked.size(), ""));

  // SQLPrepare checks the setting and changes nothing.
  EXPECT_EQ(
      Value(client_.Statement("SQLPrepare", "@@DOZOD-SET last_trip=marked", 1),
            "no_of_tags"),
      "-1");
  EXPECT_EQ(errors(trips("SELECT 7")), (std::vector<std::string>{"", ""}));

  const std::string set = client_.Execute("@@DOZOD-SET last_trip=marked", 1);
  EXPECT_EQ(Value(set, "class_name"), "RowCount") << set;
  EXPECT_EQ(Value(set, "VEP_error_code"), "0");
  // The trip of the last rows says so; the empty trip still comes when
  // asked for, and a trip asked again is the same.
  const std::vector<Trip> one = trips("SELECT 7");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].rows, "1");
  EXPECT_EQ(one[0].error, kMark);
  EXPECT_EQ(one[1].error, "");
  EXPECT_EQ(Value(client_.Fetch(3, 2), "error"), "");
  client_.Execute("SELECT 8", 3);
  EXPECT_EQ(Value(client_.Fetch(3, 1), "error"), kMark);
  EXPECT_EQ(Value(client_.Fetch(3, 1), "error"), kMark) << "a retry";
  // Several trips of rows: only the one of the last rows is marked.
  const std::vector<std::string> many = errors(trips(kMany));
  ASSERT_GE(many.size(), 3u);
  std::vector<std::string> expected(many.size(), "");
  expected[many.size() - 2] = kMark;
  EXPECT_EQ(many, expected);
  // No rows: the first trip is the empty one, unmarked.
  EXPECT_EQ(errors(trips("SELECT 1 WHERE 1 = 0")),
            (std::vector<std::string>{""}));
  // Another setting leaves it as it is; last_trip=empty ends it.
  MustRun("@@DOZOD-SET on_error=statement");
  EXPECT_EQ(errors(trips("SELECT 7")), (std::vector<std::string>{kMark, ""}));
  MustRun("@@DOZOD-SET last_trip=empty");
  EXPECT_EQ(errors(trips("SELECT 7")), (std::vector<std::string>{"", ""}));
  const std::string refused =
      client_.Execute("@@DOZOD-SET last_trip=sometimes", 1);
  EXPECT_EQ(Value(refused, "error_text").substr(0, 6), "HY024 ") << refused;
}

// --- notices and the engine -------------------------------------------------

TEST_F(GatewayDialect, TheStatementsNoticesComeWithItsSuccessWholeLines) {
  if (!kPostgres) {
    // SQLite has no notices: a success carries an empty text.
    const std::string reply = client_.Execute("SELECT 1", 1);
    EXPECT_EQ(Value(reply, "VEP_error_code"), "0");
    EXPECT_EQ(Value(reply, "error_text"), "");
    return;
  }
  const std::string info =
      client_.Execute("DO $$BEGIN RAISE INFO 'hello'; END$$", 1);
  EXPECT_EQ(Value(info, "class_name"), "RowCount") << info;
  EXPECT_EQ(Value(info, "VEP_error_code"), "0");
  EXPECT_EQ(Value(info, "error_text"), "01000 INFO:  hello\n");
  const std::string warned = client_.Execute(
      "DO $$BEGIN RAISE WARNING 'careful'; RAISE NOTICE 'two'; END$$", 1);
  EXPECT_EQ(Value(warned, "error_text"),
            "01000 WARNING:  careful\n01000 NOTICE:  two\n");
  const std::string own_state = client_.Execute(
      "DO $$BEGIN RAISE WARNING USING MESSAGE = 'old', ERRCODE = '01P01'; "
      "END$$",
      1);
  EXPECT_EQ(Value(own_state, "error_text"), "01P01 WARNING:  old\n");
  // Many: whole lines, as many as fit in 500 bytes, in order.
  const std::string many = client_.Execute(
      "DO $$BEGIN FOR i IN 1..100 LOOP RAISE NOTICE 'line %', i; END LOOP; "
      "END$$",
      1);
  const std::string text = Value(many, "error_text");
  EXPECT_LE(text.size(), 500u);
  EXPECT_GT(text.size(), 400u);
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line, "01000 NOTICE:  line " + std::to_string(++n));
  }
  EXPECT_EQ(text.back(), '\n');
  // A first notice longer than the record is cut to fit, at a character,
  // rather than lost; those after it are left out.
  const std::string long_one = client_.Execute(
      "DO $$BEGIN RAISE INFO '%', repeat('\xc3\xa9', 800); "
      "RAISE INFO 'after'; END$$",
      1);
  const std::string cut = Value(long_one, "error_text");
  EXPECT_LE(cut.size(), 500u);
  EXPECT_GE(cut.size(), 498u);
  EXPECT_EQ(cut.rfind("01000 INFO:  \xc3\xa9\xc3\xa9", 0), 0u) << cut;
  EXPECT_EQ(cut.find("after"), std::string::npos);
  EXPECT_EQ(cut.back(), '\n');
  EXPECT_NE(static_cast<unsigned char>(cut[cut.size() - 2]), 0xc3u);
  // The next statement's reply carries only its own.
  EXPECT_EQ(Value(client_.Execute("SELECT 1", 1), "error_text"), "");
}

TEST_F(GatewayDialect, TheLastStatementsNoticesComeWholeAsRowsOfTheirOwn) {
  // The whole notices of the last statement, one notice's pieces in order,
  // under a handle other than the statement's; SQLite's statements have
  // none, so the result is empty there.
  const std::string long_text(8000, 'x');
  const std::string sql =
      kPostgres ? "DO $$BEGIN RAISE INFO '%', repeat('\xc3\xa9', 7000) || '" +
                      long_text + "'; RAISE WARNING 'after'; END$$"
                : "SELECT 1";
  const std::string reply = client_.Execute(sql, 1);
  ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << reply;
  // The reply itself keeps the 500-byte cut.
  EXPECT_LE(Value(reply, "error_text").size(), 500u);
  const std::string notices = client_.Execute("@@DOZOD-NOTICES", 2);
  EXPECT_EQ(Value(notices, "class_name"), "ResultSet") << notices;
  EXPECT_EQ(Value(notices, "no_of_columns"), "2");
  std::map<std::string, std::string> whole;
  size_t pieces = 0;
  for (int trip = 1;; ++trip) {
    const std::string fetched = client_.Fetch(2, trip);
    ASSERT_EQ(Value(fetched, "error"), "") << fetched;
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(fetched, "information"));
    if (rows.empty()) break;
    for (const DecodedRow& row : rows) {
      ASSERT_EQ(row.size(), 2u);
      ASSERT_TRUE(row[0] && row[1]);
      EXPECT_LE(row[1]->size(), 6000u);
      whole[*row[0]] += *row[1];
      ++pieces;
    }
  }
  if (!kPostgres) {
    EXPECT_TRUE(whole.empty());
    return;
  }
  std::string accents;
  for (int i = 0; i < 7000; ++i) accents += "\xc3\xa9";
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole["1"], "01000 INFO:  " + accents + long_text);
  EXPECT_EQ(whole["2"], "01000 WARNING:  after");
  EXPECT_GT(pieces, 4u);
  // The statement's own result is untouched, and the next statement's
  // notices replace these.
  client_.Execute("SELECT 1", 1);
  const std::string none = client_.Execute("@@DOZOD-NOTICES", 2);
  EXPECT_EQ(Value(none, "no_of_tags"), "0") << none;
}

TEST_F(GatewayDialect, TheConnectReplyNamesTheEngineAndItsVersion) {
  // "PostgreSQL 15.18", "SQLite 3.40.1": the name, a blank, and a version
  // of numbers and dots (PostgreSQL's may end in a tag such as "beta1").
  const std::string name = kPostgres ? "PostgreSQL " : "SQLite 3.";
  ASSERT_EQ(engine_.rfind(name, 0), 0u) << engine_;
  const std::string version = engine_.substr(name.size());
  EXPECT_TRUE(!version.empty() && std::isdigit(version[0]) &&
              version.find('.') != std::string::npos &&
              version.find(' ') == std::string::npos)
      << engine_;
  if (kPostgres) {
    // What the driver's quoting relies on holds on every connection.
    EXPECT_EQ(One("SHOW standard_conforming_strings"), "on");
    EXPECT_EQ(One("SHOW lc_monetary"), "C");
  }
}

}  // namespace
}  // namespace lm::gateway::test
