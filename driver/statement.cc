// Statements: prepare and execute through ORVA_SQLPrepare and
// ORVA_SQLExecute, and the statement's life (allocation, numbers, states).
// The result set is walked in cursor.cc, bound columns and SQLGetData are in
// bindings.cc, the column descriptions in describe_col.cc.
#include "driver/statement.h"

#include <strings.h>

#include <cstring>

#include "driver/cursor.h"
#include "driver/describe_col.h"
#include "driver/dialect.h"
#include "driver/escape_clauses.h"
#include "driver/module_link.h"
#include "driver/module_records.h"
#include "driver/notices.h"
#include "driver/parameter_sets.h"
#include "driver/statement_parts.h"

namespace lm::driver {
namespace {

bool RequireConnection(Statement* stmt) {
  if (stmt->dbc->connected) return true;
  stmt->diag.Add("08003", "the connection is not open");
  return false;
}

bool RequireNoCursor(Statement* stmt) {
  if (!stmt->HasCursor()) return true;
  stmt->diag.Add("24000", "a cursor is open on the statement: close it first");
  return false;
}

// The module reads the statement up to its first NUL, in a field of fixed
// width: a text it would cut must not run as a different statement.
bool CheckSqlText(Statement* stmt, const std::string& sql) {
  if (sql.find('\0') != std::string::npos) {
    stmt->diag.Add("HY000", "the SQL text holds a NUL character");
    return false;
  }
  if (sql.size() > kMaxStatementBytes) {  // longer ones go in parts
    stmt->diag.Add("HY000", "the SQL text has " + std::to_string(sql.size()) +
                                " bytes; the driver sends at most " +
                                std::to_string(kMaxStatementBytes));
    return false;
  }
  return true;
}

// Sends the statement with ORVA_SQLPrepare or ORVA_SQLExecute into *result,
// a record of zero bytes (NewStatementResult); on success *result holds the
// reply's verdict-free description.
bool SendStatement(Statement* stmt, bool execute, const std::string& sql,
                   StatementResult* result) {
  const login_dialog::Module* api = LoadModule(stmt->dbc, &stmt->diag, "08003");
  if (api == nullptr) return false;
  // Whole, or in parts when longer than the record (statement_parts.h).
  const Dialect& dialect = DialectOf(stmt->dbc);
  if (!SendStatementText(*api, stmt->number, execute, sql, result, dialect,
                         &stmt->diag)) {
    return false;
  }
  if (auto failure = StatementError(*result, dialect)) {
    stmt->diag.Add(std::move(*failure));
    return false;
  }
  if (result->no_of_columns < 0 || result->no_of_columns > kMaxColumns) {
    stmt->diag.Add("HY000", "the gateway announced " +
                                std::to_string(result->no_of_columns) +
                                " result columns");
    return false;
  }
  return true;
}

bool ReturnsRows(const StatementResult& result) {
  return result.no_of_columns > 0 ||
         std::strncmp(result.class_name, "ResultSet",
                      sizeof result.class_name) == 0;
}

// A searched INSERT, UPDATE or DELETE: ODBC 3 wants SQL_NO_DATA when it
// changed no row.
bool IsSearchedChange(const std::string& sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string::npos) return false;
  for (const char* word : {"UPDATE", "DELETE", "INSERT"}) {
    size_t n = std::strlen(word);
    if (sql.size() - i > n && strncasecmp(sql.c_str() + i, word, n) == 0 &&
        (sql[i + n] == ' ' || sql[i + n] == '\t' || sql[i + n] == '\r' ||
         sql[i + n] == '\n')) {
      return true;
    }
  }
  return false;
}

// The columns of a reply, described as a client can read them and as the
// connection's dialect presents them.
std::vector<ColumnInfo> ReplyColumns(const Statement* stmt,
                                     const StatementResult& result) {
  std::vector<ColumnInfo> columns = ParseDisplayColumns(
      result.display_column, static_cast<size_t>(result.no_of_columns));
  BoundDescriptions(&columns);
  for (ColumnInfo& c : columns) PresentColumn(stmt->dbc, &c);
  return columns;
}

// The text the gateway is given for sql: its escape clauses translated
// for the engine unless SQL_ATTR_NOSCAN is on.
bool Translate(Statement* stmt, const std::string& sql, std::string* out) {
  if (stmt->noscan == SQL_NOSCAN_ON) {
    *out = sql;
    return true;
  }
  return TranslateEscapes(sql, DialectOf(stmt->dbc), out, &stmt->diag);
}

}  // namespace

// The statement's life (statement.h): its only transitions.
using S = StatementState;

bool Statement::IsPrepared() const {
  return state_ == S::kPrepared || state_ == S::kPreparedExecuted ||
         state_ == S::kPreparedCursorOpen || state_ == S::kPreparedNeedData;
}

bool Statement::HasCursor() const {
  return state_ == S::kCursorOpen || state_ == S::kPreparedCursorOpen;
}

bool Statement::WaitsForData() const {
  return state_ == S::kNeedData || state_ == S::kPreparedNeedData;
}

bool Statement::HasRowCount() const {
  return state_ == S::kExecuted || state_ == S::kPreparedExecuted ||
         HasCursor();
}

bool Statement::IsDescribed() const {
  return state_ != S::kAllocated && state_ != S::kNeedData;
}

void Statement::BecomePrepared() { state_ = S::kPrepared; }

void Statement::BecomeAllocated() { state_ = S::kAllocated; }

void Statement::ForgetPreparation() {
  switch (state_) {
    case S::kPrepared:
      state_ = S::kAllocated;
      break;
    case S::kPreparedExecuted:
      state_ = S::kExecuted;
      break;
    case S::kPreparedCursorOpen:
      state_ = S::kCursorOpen;
      break;
    case S::kPreparedNeedData:
      state_ = S::kNeedData;
      break;
    default:
      break;
  }
}

void Statement::BecomeCursorOpen() {
  state_ = IsPrepared() ? S::kPreparedCursorOpen : S::kCursorOpen;
}

void Statement::BecomeExecuted() {
  state_ = IsPrepared() ? S::kPreparedExecuted : S::kExecuted;
}

void Statement::EndResult() {
  state_ = IsPrepared() ? S::kPrepared : S::kAllocated;
}

void Statement::BecomeNeedData() {
  state_ = IsPrepared() ? S::kPreparedNeedData : S::kNeedData;
}

void Statement::LeaveNeedData() {
  if (WaitsForData()) EndResult();
}

namespace {

// The row count of a result set: the rows the gateway counted at execute
// (all of them fit its first trip), no more than SQL_ATTR_MAX_ROWS lets
// the application fetch; -1 when the gateway did not count them.
SQLLEN ResultRowCount(const Statement* stmt, int64_t counted) {
  if (counted < 0) return -1;
  if (stmt->max_rows > 0 && static_cast<SQLULEN>(counted) > stmt->max_rows) {
    return static_cast<SQLLEN>(stmt->max_rows);
  }
  return static_cast<SQLLEN>(counted);
}

}  // namespace

SQLRETURN RunText(Statement* stmt, const std::string& sql) {
  if (!RequireConnection(stmt) || !RequireNoCursor(stmt) ||
      !CheckSqlText(stmt, sql) || !JoinTransaction(stmt->dbc, &stmt->diag)) {
    return SQL_ERROR;
  }
  ResetCursor(stmt);
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (!SendStatement(stmt, /*execute=*/true, sql, result.get())) {
    stmt->EndResult();
    return SQL_ERROR;
  }
  stmt->describe_pending = false;  // the reply describes the statement
  // The engine's notices (RAISE NOTICE, INFO, WARNING): one
  // 01000 record each, with SQL_SUCCESS_WITH_INFO.
  std::vector<DiagRecord> notices = StatementNotices(*result);
  ReadWholeNotices(stmt->dbc, &notices);
  for (DiagRecord& notice : notices) stmt->diag.Add(std::move(notice));
  const SQLRETURN ok = notices.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  if (ReturnsRows(*result)) {
    stmt->columns = ReplyColumns(stmt, *result);
    stmt->row_count = ResultRowCount(stmt, result->no_of_tags);
    stmt->cursor.more_trips = true;
    stmt->BecomeCursorOpen();
    return ok;
  }
  stmt->columns.clear();
  stmt->row_count = result->no_of_tags;
  stmt->BecomeExecuted();
  if (stmt->row_count == 0 && OdbcVersion(stmt) != SQL_OV_ODBC2 &&
      IsSearchedChange(sql) && notices.empty()) {
    return SQL_NO_DATA;
  }
  return ok;
}

bool KnownColumn(Statement* stmt, SQLUSMALLINT column, const char* note) {
  if (column != 0 && column <= stmt->columns.size()) return true;
  stmt->diag.Add("07009", "invalid column number " + std::to_string(column) +
                              ": the result has " +
                              std::to_string(stmt->columns.size()) +
                              " columns" + note);
  return false;
}

SQLINTEGER OdbcVersion(const Statement* stmt) {
  SQLINTEGER v = stmt->dbc->env->odbc_version;
  return v ? v : SQL_OV_ODBC3;
}

SQLRETURN NativeSql(Connection* dbc, std::string sql, std::string* native) {
  dbc->diag.Clear();
  // Before a connect the engine is not known: the fallback's forms.
  return TranslateEscapes(sql, DialectOf(dbc), native, &dbc->diag) ? SQL_SUCCESS
                                                                   : SQL_ERROR;
}

SQLRETURN AllocStatement(Connection* dbc, Statement** out) {
  dbc->diag.Clear();
  if (!dbc->connected) {
    dbc->diag.Add("08003", "the connection is not open");
    return SQL_ERROR;
  }
  auto* stmt = new (std::nothrow) Statement(dbc);
  if (stmt == nullptr) {
    dbc->diag.Add("HY001", "out of memory");
    return SQL_ERROR;
  }
  stmt->number = dbc->TakeNumber();
  dbc->statements.push_back(stmt);
  *out = stmt;
  return SQL_SUCCESS;
}

SQLRETURN FreeStatement(Statement* stmt, SQLUSMALLINT option) {
  stmt->diag.Clear();
  switch (option) {
    case SQL_CLOSE:
      EndNeedData(stmt);
      return CloseCursor(stmt, /*must_be_open=*/false);
    case SQL_UNBIND:
      stmt->bindings.clear();
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      stmt->params.clear();
      return SQL_SUCCESS;
    case SQL_DROP: {
      Connection* dbc = stmt->dbc;
      auto& list = dbc->statements;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == stmt) {
          list.erase(it);
          break;
        }
      }
      dbc->GiveBackNumber(stmt->number);
      stmt->magic = 0;
      delete stmt;
      return SQL_SUCCESS;
    }
    default:
      stmt->diag.Add("HY092", "invalid option " + std::to_string(option));
      return SQL_ERROR;
  }
}

SQLRETURN Prepare(Statement* stmt, std::string sql) {
  stmt->diag.Clear();
  if (stmt->WaitsForData()) {
    stmt->diag.Add("HY010", "the statement waits for data at execution");
    return SQL_ERROR;
  }
  if (!RequireConnection(stmt) || !RequireNoCursor(stmt)) return SQL_ERROR;
  // The text prepared last, again (an application that prepares before
  // every execution): its translation and markers stand.
  const bool again = !stmt->prepared_from.empty() &&
                     stmt->prepared_from == sql &&
                     stmt->prepared_noscan == stmt->noscan;
  if (!again) {
    std::string text;
    if (!Translate(stmt, sql, &text) || !CheckSqlText(stmt, text)) {
      return SQL_ERROR;
    }
    stmt->markers = FindMarkers(text, DialectOf(stmt->dbc));
    stmt->sql = std::move(text);
    stmt->prepared_from = std::move(sql);
    stmt->prepared_noscan = stmt->noscan;
  }
  ResetCursor(stmt);
  // Nothing goes to the gateway yet: SQLExecute's reply describes the
  // statement, and only a description asked for before it
  // (DescribePrepared) costs a call of its own. The gateway's errors of the
  // text (syntax, an unknown table) come with whichever call is first.
  stmt->columns.clear();
  stmt->row_count = -1;
  stmt->describe_pending = true;
  stmt->BecomePrepared();
  return SQL_SUCCESS;
}

bool DescribePrepared(Statement* stmt) {
  if (!stmt->describe_pending || !stmt->IsPrepared()) return true;
  // The gateway describes the statement with NULL for each parameter.
  const std::string described =
      stmt->markers.empty()
          ? stmt->sql
          : FillMarkers(stmt->sql, stmt->markers,
                        std::vector<std::string>(stmt->markers.size(), "NULL"));
  if (!CheckSqlText(stmt, described)) return false;
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (!SendStatement(stmt, /*execute=*/false, described, result.get())) {
    return false;
  }
  stmt->columns = ReplyColumns(stmt, *result);
  stmt->describe_pending = false;
  return true;
}

SQLRETURN Execute(Statement* stmt) {
  stmt->diag.Clear();
  if (stmt->WaitsForData()) {
    stmt->diag.Add("HY010", "the statement waits for data at execution");
    return SQL_ERROR;
  }
  if (!stmt->IsPrepared()) {
    stmt->diag.Add("HY010", "no statement was prepared");
    return SQL_ERROR;
  }
  if (!RequireNoCursor(stmt)) return SQL_ERROR;
  return ExecuteWithParams(stmt, stmt->sql, stmt->markers);
}

SQLRETURN ExecDirect(Statement* stmt, std::string sql) {
  stmt->diag.Clear();
  if (stmt->WaitsForData()) {
    stmt->diag.Add("HY010", "the statement waits for data at execution");
    return SQL_ERROR;
  }
  if (!RequireNoCursor(stmt)) return SQL_ERROR;
  stmt->ForgetPreparation();
  stmt->sql.clear();
  stmt->prepared_from.clear();
  stmt->describe_pending = false;
  std::string text;
  if (!RequireConnection(stmt) || !Translate(stmt, sql, &text)) {
    return SQL_ERROR;
  }
  stmt->markers = FindMarkers(text, DialectOf(stmt->dbc));
  return ExecuteWithParams(stmt, text, stmt->markers);
}

SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count) {
  stmt->diag.Clear();
  if (!stmt->IsDescribed()) {
    stmt->diag.Add("HY010", "no statement was prepared or executed");
    return SQL_ERROR;
  }
  if (!DescribePrepared(stmt)) return SQL_ERROR;
  if (count) *count = static_cast<SQLSMALLINT>(stmt->columns.size());
  return SQL_SUCCESS;
}

SQLRETURN RowCount(Statement* stmt, SQLLEN* count) {
  stmt->diag.Clear();
  if (!stmt->HasRowCount()) {
    stmt->diag.Add("HY010", "no statement was executed");
    return SQL_ERROR;
  }
  if (count) *count = stmt->row_count;
  return SQL_SUCCESS;
}

SQLRETURN MoreResults(Statement* stmt) {
  stmt->diag.Clear();
  // One result per statement: the one there was is done with.
  CloseCursor(stmt, /*must_be_open=*/false);
  return SQL_NO_DATA;
}

}  // namespace lm::driver
