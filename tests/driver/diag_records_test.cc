// How the verdicts in the module's records become ODBC diagnostics.
#include "driver/diag_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/dialect.h"

namespace lm::driver {
namespace {

const Dialect& Sqlite() { return *FindDialect("SQLite 3.40.1"); }

std::unique_ptr<StatementResult> Statement(const char* class_name, int32_t code,
                                           const char* text) {
  auto r = std::make_unique<StatementResult>();
  std::memset(r.get(), 0, sizeof *r);
  std::strncpy(r->class_name, class_name, sizeof r->class_name - 1);
  r->VEP_error_code = code;
  std::strncpy(r->error_text, text, sizeof r->error_text - 1);
  return r;
}

std::unique_ptr<FetchResult> Fetch(int32_t code, const char* text) {
  auto r = std::make_unique<FetchResult>();
  std::memset(r.get(), 0, sizeof *r);
  r->native_error_code = code;
  std::strncpy(r->error, text, sizeof r->error - 1);
  return r;
}

struct ErrorCase {
  const char* name;
  int32_t code;
  const char* text;
  const char* sqlstate;
  const char* message;
};

TEST(DatabaseError, MapsTheDatabasesErrorsToSqlStates) {
  const ErrorCase kCases[] = {
      {"syntax error", 1, "near \"selec\": syntax error", "42000",
       "[Norbeck][DoZod-ODBC]near \"selec\": syntax error"},
      {"no such table", 1, "no such table: nosuch", "42S02",
       "[Norbeck][DoZod-ODBC]no such table: nosuch"},
      {"no such column", 1, "no such column: x", "42S22",
       "[Norbeck][DoZod-ODBC]no such column: x"},
      {"table exists", 1, "table t already exists", "42S01",
       "[Norbeck][DoZod-ODBC]table t already exists"},
      {"index exists is a plain SQL error", 1, "index i already exists",
       "42000", "[Norbeck][DoZod-ODBC]index i already exists"},
      {"unique constraint (extended code 2067)", 2067,
       "UNIQUE constraint failed: t.id", "23000",
       "[Norbeck][DoZod-ODBC]UNIQUE constraint failed: t.id"},
      {"not null constraint (1299)", 1299, "NOT NULL constraint failed: t.a",
       "23000", "[Norbeck][DoZod-ODBC]NOT NULL constraint failed: t.a"},
      {"too big", 18, "string or blob too big", "22001",
       "[Norbeck][DoZod-ODBC]string or blob too big"},
      {"datatype mismatch", 20, "datatype mismatch", "22018",
       "[Norbeck][DoZod-ODBC]datatype mismatch"},
      {"interrupted", 9, "interrupted", "HY008",
       "[Norbeck][DoZod-ODBC]interrupted"},
      {"busy is a general error", 5, "database is locked", "HY000",
       "[Norbeck][DoZod-ODBC]database is locked"},
      {"PostgreSQL SQLSTATE prefix", 42,
       "42P01 relation \"nosuch\" does not exist", "42P01",
       "[Norbeck][DoZod-ODBC]relation \"nosuch\" does not exist"},
      {"a five-letter word and a blank is no SQLSTATE unless upper case", 1,
       "abcde is wrong", "42000", "[Norbeck][DoZod-ODBC]abcde is wrong"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DiagRecord r = DatabaseError(c.code, c.text, Sqlite());
    EXPECT_EQ(r.sqlstate, c.sqlstate);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.native, c.code);
  }
}

TEST(StatementError, ASucceededStatementHasNoError) {
  EXPECT_FALSE(StatementError(*Statement("ResultSet", 0, ""), Sqlite()));
  EXPECT_FALSE(StatementError(*Statement("RowCount", 0, ""), Sqlite()));
}

TEST(StatementError, CodeTextOrErrorClassEachMakeAnError) {
  auto by_text =
      StatementError(*Statement("Error", 1, "no such table: x"), Sqlite());
  ASSERT_TRUE(by_text);
  EXPECT_EQ(by_text->sqlstate, "42S02");

  auto by_code = StatementError(*Statement("RowCount", 19, ""), Sqlite());
  ASSERT_TRUE(by_code);
  EXPECT_EQ(by_code->sqlstate, "23000");
  EXPECT_EQ(by_code->message,
            "[Norbeck][DoZod-ODBC]the statement failed with code 19 and no "
            "message");

  auto by_class = StatementError(*Statement("Error", 0, ""), Sqlite());
  ASSERT_TRUE(by_class);
  EXPECT_EQ(by_class->sqlstate, "HY000");
}

TEST(StatementError, ReadsAnErrorTextThatFillsItsWholeField) {
  auto r = Statement("Error", 1, "");
  std::memset(r->error_text, 'e', sizeof r->error_text);  // no NUL at all
  auto e = StatementError(*r, Sqlite());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message.size(),
            std::strlen(kMessagePrefix) + sizeof r->error_text);
}

TEST(StatementNotices, ASucceededStatementsTextIsOneNoticeALine) {
  auto r = Statement("RowCount", 0,
                     "01000 INFO:  hello\n00000 NOTICE:  second one\n");
  EXPECT_FALSE(StatementError(*r, Sqlite()));
  std::vector<DiagRecord> notices = StatementNotices(*r);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].sqlstate, "01000");
  EXPECT_EQ(notices[0].native, -1);
  EXPECT_EQ(notices[0].message, "[Norbeck][DoZod-ODBC]INFO:  hello");
  EXPECT_EQ(notices[1].sqlstate, "01000");
  EXPECT_EQ(notices[1].message, "[Norbeck][DoZod-ODBC]NOTICE:  second one");
  EXPECT_TRUE(StatementNotices(*Statement("RowCount", 0, "")).empty());
  // A failed statement's text is its error, never a notice.
  EXPECT_TRUE(
      StatementNotices(*Statement("Error", 42, "42P01 no such")).empty());
}

TEST(DatabaseError, AnUnprefixedErrorOfPostgresqlIsAGeneralError) {
  DiagRecord r =
      DatabaseError(-1, "no such table: x", *FindDialect("PostgreSQL 15.18"));
  EXPECT_EQ(r.sqlstate, "HY000");
  DiagRecord prefixed =
      DatabaseError(1, "42S02 no such table: x", *FindDialect("SQLite 3.40.1"));
  EXPECT_EQ(prefixed.sqlstate, "42S02");
  EXPECT_EQ(prefixed.message, "[Norbeck][DoZod-ODBC]no such table: x");
}

TEST(FetchError, ReadsNativeCodeAndError) {
  EXPECT_FALSE(FetchError(*Fetch(0, ""), Sqlite()));
  auto e = FetchError(*Fetch(1, "trip 7 is not the next trip"), Sqlite());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->native, 1);
  EXPECT_EQ(e->message, "[Norbeck][DoZod-ODBC]trip 7 is not the next trip");
}

TEST(ConnectError, ReadsTheModulesResultAndTheConnectionResult) {
  auto result = std::make_unique<ConnectionResult>();
  std::memset(result.get(), 0, sizeof *result);
  EXPECT_FALSE(ConnectError(ORVA_SUCCESS, *result));

  auto no_data = ConnectError(ORVA_NO_DATA, *result);
  ASSERT_TRUE(no_data);
  EXPECT_EQ(no_data->sqlstate, "08001");
  EXPECT_EQ(no_data->native, 100);

  auto failed = ConnectError(ORVA_ERROR, *result);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->sqlstate, "08001");
  EXPECT_EQ(failed->native, -1);
  EXPECT_NE(failed->message.find("the login was refused"), std::string::npos);

  result->native_error_code = 28;
  std::strcpy(result->error, "user alice may not use this data source");
  auto refused = ConnectError(ORVA_SUCCESS, *result);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->sqlstate, "28000");
  EXPECT_EQ(refused->native, 28);
  EXPECT_EQ(refused->message,
            "[Norbeck][DoZod-ODBC]the data source refused the login: user "
            "alice may not use this data source");
}

TEST(NoSavedLogin, NamesTheProfileAndTheCommandThatSavesALogin) {
  DiagRecord r = NoSavedLogin("/home/a/.config/Norbeck/LoginDialog.conf");
  EXPECT_EQ(r.sqlstate, "08001");
  EXPECT_EQ(r.native, 100);
  EXPECT_EQ(r.message.rfind("[Norbeck][DoZod-ODBC]no saved login: ", 0), 0u);
  EXPECT_NE(r.message.find("/home/a/.config/Norbeck/LoginDialog.conf holds "
                           "none (LastIOR in [Login])"),
            std::string::npos);
  EXPECT_NE(r.message.find("`dozod-sql --login`"), std::string::npos);
}

TEST(ConnectNoData, NamesEachCauseAfterWhatTheModuleGave) {
  struct Case {
    NoDataCause cause;
    const char* says;
  };
  const Case kCases[] = {
      {NoDataCause::kNoLoginFromDialog, "the login dialog gave no login"},
      {NoDataCause::kNoSiteSetting, "the machine-wide setting DestinationPath"},
      {NoDataCause::kGatewayCallFailed, "a call to the gateway failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    DiagRecord r = ConnectNoData(c.cause);
    EXPECT_EQ(r.sqlstate, "08001");
    EXPECT_EQ(r.native, 100);
    EXPECT_EQ(r.message.rfind("[Norbeck][DoZod-ODBC]connect failed "
                              "(LoginDialog.so gave 100): ",
                              0),
              0u);
    EXPECT_NE(r.message.find(c.says), std::string::npos);
  }
}

TEST(ModuleCallFailed, IsACommunicationLinkFailure) {
  DiagRecord r = ModuleCallFailed("ORVA_SQLFetch");
  EXPECT_EQ(r.sqlstate, "08S01");
  EXPECT_EQ(r.message.rfind("[Norbeck][DoZod-ODBC]ORVA_SQLFetch failed", 0),
            0u);
}

TEST(Diagnostics, KeepsRecordsInOrderWithThePrefix) {
  Diagnostics d;
  d.Add("01004", "string data, right truncated");
  d.Add("01S07", "fractional truncation", 3);
  ASSERT_EQ(d.records().size(), 2u);
  EXPECT_EQ(d.records()[0].message,
            "[Norbeck][DoZod-ODBC]string data, right truncated");
  EXPECT_EQ(d.records()[1].native, 3);
  d.Clear();
  EXPECT_TRUE(d.empty());
}

}  // namespace
}  // namespace lm::driver
