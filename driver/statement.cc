// Statements: prepare and execute through ORVA_SQLPrepare and
// ORVA_SQLExecute, the result set walked trip by trip through ORVA_SQLFetch
// and handed out a row at a time, bound columns and SQLGetData.
#include <strings.h>

#include <cstring>

#include "driver/handles.h"
#include "driver/module_link.h"
#include "driver/module_records.h"

namespace lm::driver {
namespace {

// The most result columns a statement may announce; more means a damaged
// reply.
constexpr int32_t kMaxColumns = 4096;

bool RequireConnection(Statement* stmt) {
  if (stmt->dbc->connected) return true;
  stmt->diag.Add("08003", "the connection is not open");
  return false;
}

const login_dialog::Module* Api(Statement* stmt) {
  std::string error;
  const login_dialog::Module* api = LoadModule(&error);
  if (api == nullptr) stmt->diag.Add("08003", error);
  return api;
}

bool RequireNoCursor(Statement* stmt) {
  if (stmt->state != Statement::State::kCursorOpen) return true;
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
  if (sql.size() >= sizeof(StatementRequest::sql_statement)) {
    stmt->diag.Add("HY000",
                   "the SQL text has " + std::to_string(sql.size()) +
                       " bytes; the gateway takes at most " +
                       std::to_string(sizeof(StatementRequest::sql_statement) -
                                      1));
    return false;
  }
  return true;
}

void ResetCursor(Statement* stmt) {
  stmt->batch.Clear();
  stmt->next_row = 0;
  stmt->current_row.reset();
  stmt->more_trips = false;
  stmt->next_trip = 1;
  stmt->rows_handed = 0;
  stmt->getdata_column = 0;
  stmt->pieces = PieceState{};
}

// Sends the statement with ORVA_SQLPrepare or ORVA_SQLExecute into *result,
// a record of zero bytes (NewStatementResult); on success *result holds the
// reply's verdict-free description.
bool SendStatement(Statement* stmt, bool execute, const std::string& sql,
                   StatementResult* result) {
  const login_dialog::Module* api = Api(stmt);
  if (api == nullptr) return false;
  // CheckSqlText has made sure that the text fits.
  std::unique_ptr<StatementRequest> request =
      MakeStatementRequest(stmt->number, sql);
  int32_t rc = execute ? api->execute(*request, result)
                       : api->prepare(*request, result);
  if (rc != ORVA_SUCCESS) {
    stmt->diag.Add(
        ModuleCallFailed(execute ? "ORVA_SQLExecute" : "ORVA_SQLPrepare"));
    return false;
  }
  if (auto failure = StatementError(*result)) {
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
         std::strncmp(result.class_name, "ResultSet", sizeof result.class_name) ==
             0;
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

SQLRETURN Run(Statement* stmt, const std::string& sql) {
  if (!RequireConnection(stmt) || !RequireNoCursor(stmt) ||
      !CheckSqlText(stmt, sql) || !JoinTransaction(stmt->dbc, &stmt->diag)) {
    return SQL_ERROR;
  }
  ResetCursor(stmt);
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (!SendStatement(stmt, /*execute=*/true, sql, result.get())) {
    stmt->state = stmt->prepared ? Statement::State::kPrepared
                                 : Statement::State::kAllocated;
    return SQL_ERROR;
  }
  if (ReturnsRows(*result)) {
    stmt->columns = ParseDisplayColumns(
        result->display_column, static_cast<size_t>(result->no_of_columns));
    stmt->row_count = -1;
    stmt->more_trips = true;
    stmt->state = Statement::State::kCursorOpen;
    return SQL_SUCCESS;
  }
  stmt->columns.clear();
  stmt->row_count = result->no_of_tags;
  stmt->state = Statement::State::kExecuted;
  if (stmt->row_count == 0 && OdbcVersion(stmt) != SQL_OV_ODBC2 &&
      IsSearchedChange(sql)) {
    return SQL_NO_DATA;
  }
  return SQL_SUCCESS;
}

// Reads the next trip of the result set into the batch. False with the
// reason in the diagnostics; the same trip is asked again next time.
bool LoadTrip(Statement* stmt) {
  const login_dialog::Module* api = Api(stmt);
  if (api == nullptr) return false;
  FetchResult* record = ClearedFetchResult(&stmt->fetch_record);
  stmt->batch.Clear();
  stmt->next_row = 0;
  if (api->fetch(stmt->number, stmt->next_trip, record) != ORVA_SUCCESS) {
    stmt->diag.Add(ModuleCallFailed("ORVA_SQLFetch"));
    return false;
  }
  if (auto failure = FetchError(*record)) {
    stmt->diag.Add(std::move(*failure));
    return false;
  }
  if (record->no_of_result_sets <= 0) {
    stmt->more_trips = false;
    return true;
  }
  std::string why;
  if (!stmt->batch.Decode(FieldText(record->information),
                          RowBatch::Shape::kExact, stmt->columns.size(),
                          &why)) {
    stmt->diag.Add("HY000", "trip " + std::to_string(stmt->next_trip) +
                                " of the result set is damaged: " + why);
    return false;
  }
  if (stmt->batch.rows() != static_cast<size_t>(record->no_of_result_sets)) {
    stmt->diag.Add("HY000", "trip " + std::to_string(stmt->next_trip) +
                                " carried " +
                                std::to_string(stmt->batch.rows()) +
                                " rows where the gateway announced " +
                                std::to_string(record->no_of_result_sets));
    stmt->batch.Clear();
    return false;
  }
  ++stmt->next_trip;
  return true;
}

enum class Next { kRow, kEnd, kError };

// Moves to the next row of the result set, loading trips as needed.
Next NextRow(Statement* stmt) {
  if (stmt->max_rows > 0 && stmt->rows_handed >= stmt->max_rows) {
    return Next::kEnd;
  }
  while (stmt->next_row >= stmt->batch.rows()) {
    if (!stmt->more_trips) {
      stmt->current_row.reset();
      return Next::kEnd;
    }
    stmt->current_row.reset();
    if (!LoadTrip(stmt)) return Next::kError;
  }
  stmt->current_row = stmt->next_row++;
  ++stmt->rows_handed;
  stmt->getdata_column = 0;
  stmt->pieces = PieceState{};
  return Next::kRow;
}

std::optional<std::string_view> CurrentField(const Statement* stmt,
                                             size_t column) {
  size_t row = *stmt->current_row;
  if (stmt->batch.is_null(row, column)) return std::nullopt;
  return stmt->batch.value(row, column);
}

// Address of a bound buffer for row i of the rowset.
template <typename T>
T* RowAddress(const Statement* stmt, T* base, SQLLEN element_size, size_t i) {
  if (base == nullptr) return nullptr;
  char* p = reinterpret_cast<char*>(base);
  if (stmt->bind_offset_ptr != nullptr) p += *stmt->bind_offset_ptr;
  SQLLEN step = stmt->row_bind_type == SQL_BIND_BY_COLUMN
                    ? element_size
                    : static_cast<SQLLEN>(stmt->row_bind_type);
  return reinterpret_cast<T*>(p + step * static_cast<SQLLEN>(i));
}

// Size of one element of a column-wise bound buffer of the given C type.
SQLLEN ElementSize(const Binding& b) {
  switch (b.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_DEFAULT: return b.buffer_length;
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_TINYINT: return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_SHORT: return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return b.buffer_length;
  }
}

// Converts the current row into the bound buffers of rowset row i.
SQLRETURN FillBoundRow(Statement* stmt, size_t i) {
  SQLRETURN rc = SQL_SUCCESS;
  for (size_t c = 0; c < stmt->bindings.size(); ++c) {
    const Binding& b = stmt->bindings[c];
    if (!b.bound) continue;
    if (c >= stmt->columns.size()) {
      stmt->diag.Add("07009", "column " + std::to_string(c + 1) +
                                  " is bound but the result has " +
                                  std::to_string(stmt->columns.size()));
      return SQL_ERROR;
    }
    SQLLEN element = ElementSize(b);
    Target target;
    target.c_type = b.c_type;
    target.buffer = RowAddress(stmt, static_cast<char*>(b.buffer), element, i);
    target.buffer_length = b.buffer_length;
    target.indicator = RowAddress(stmt, b.indicator,
                                  static_cast<SQLLEN>(sizeof(SQLLEN)), i);
    SQLRETURN one = ConvertField(stmt->columns[c], CurrentField(stmt, c),
                                 target, nullptr, stmt->max_length,
                                 &stmt->diag);
    if (one == SQL_ERROR) return SQL_ERROR;
    if (one == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

}  // namespace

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
      return CloseCursor(stmt, /*must_be_open=*/false);
    case SQL_UNBIND:
      stmt->bindings.clear();
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      return SQL_SUCCESS;  // no parameters are ever bound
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
  if (!RequireConnection(stmt) || !RequireNoCursor(stmt) ||
      !CheckSqlText(stmt, sql)) {
    return SQL_ERROR;
  }
  ResetCursor(stmt);
  stmt->prepared = false;
  stmt->state = Statement::State::kAllocated;
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (!SendStatement(stmt, /*execute=*/false, sql, result.get())) {
    return SQL_ERROR;
  }
  stmt->columns = ParseDisplayColumns(
      result->display_column, static_cast<size_t>(result->no_of_columns));
  stmt->sql = std::move(sql);
  stmt->prepared = true;
  stmt->row_count = -1;
  stmt->state = Statement::State::kPrepared;
  return SQL_SUCCESS;
}

SQLRETURN Execute(Statement* stmt) {
  stmt->diag.Clear();
  if (!stmt->prepared) {
    stmt->diag.Add("HY010", "no statement was prepared");
    return SQL_ERROR;
  }
  return Run(stmt, stmt->sql);
}

SQLRETURN ExecDirect(Statement* stmt, std::string sql) {
  stmt->diag.Clear();
  if (!RequireNoCursor(stmt)) return SQL_ERROR;
  stmt->prepared = false;
  stmt->sql.clear();
  return Run(stmt, sql);
}

SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count) {
  stmt->diag.Clear();
  if (stmt->state == Statement::State::kAllocated) {
    stmt->diag.Add("HY010", "no statement was prepared or executed");
    return SQL_ERROR;
  }
  if (count) *count = static_cast<SQLSMALLINT>(stmt->columns.size());
  return SQL_SUCCESS;
}

SQLRETURN BindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length,
                  SQLLEN* indicator) {
  stmt->diag.Clear();
  if (column == 0) {
    stmt->diag.Add("07009", "bookmarks are not supported");
    return SQL_ERROR;
  }
  if (buffer_length < 0) {
    stmt->diag.Add("HY090", "negative buffer length");
    return SQL_ERROR;
  }
  if (column > kMaxColumns) {
    stmt->diag.Add("07009", "invalid column number " + std::to_string(column));
    return SQL_ERROR;
  }
  if (stmt->bindings.size() < column) stmt->bindings.resize(column);
  Binding& b = stmt->bindings[column - 1];
  if (buffer == nullptr && indicator == nullptr) {
    b = Binding{};  // unbinds the column
    return SQL_SUCCESS;
  }
  b.bound = true;
  b.c_type = c_type;
  b.buffer = buffer;
  b.buffer_length = buffer_length;
  b.indicator = indicator;
  return SQL_SUCCESS;
}

SQLRETURN Fetch(Statement* stmt) {
  return FetchScroll(stmt, SQL_FETCH_NEXT, 0);
}

SQLRETURN FetchScroll(Statement* stmt, SQLSMALLINT orientation,
                      SQLLEN /*offset*/) {
  stmt->diag.Clear();
  if (stmt->state != Statement::State::kCursorOpen) {
    stmt->diag.Add("24000", "no result set is open");
    return SQL_ERROR;
  }
  if (orientation != SQL_FETCH_NEXT) {
    stmt->diag.Add("HY106", "the cursor is forward-only: only SQL_FETCH_NEXT");
    return SQL_ERROR;
  }
  size_t size = stmt->row_array_size > 0 ? stmt->row_array_size : 1;
  size_t fetched = 0;
  bool with_info = false;
  bool row_error = false;
  for (; fetched < size; ++fetched) {
    Next next = NextRow(stmt);
    if (next == Next::kEnd) break;
    if (next == Next::kError) {
      if (fetched == 0) {
        if (stmt->rows_fetched_ptr) *stmt->rows_fetched_ptr = 0;
        return SQL_ERROR;
      }
      // The rows so far stand; the next fetch asks the same trip again and
      // reports the failure.
      stmt->diag.Clear();
      break;
    }
    SQLRETURN rc = FillBoundRow(stmt, fetched);
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    if (rc == SQL_SUCCESS_WITH_INFO) {
      with_info = true;
      status = SQL_ROW_SUCCESS_WITH_INFO;
    } else if (rc == SQL_ERROR) {
      row_error = true;
      status = SQL_ROW_ERROR;
    }
    if (stmt->row_status_ptr) stmt->row_status_ptr[fetched] = status;
  }
  if (stmt->rows_fetched_ptr) *stmt->rows_fetched_ptr = fetched;
  if (stmt->row_status_ptr) {
    for (size_t i = fetched; i < size; ++i) {
      stmt->row_status_ptr[i] = SQL_ROW_NOROW;
    }
  }
  if (fetched == 0) return SQL_NO_DATA;
  if (row_error) return size == 1 ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
  return with_info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length,
                  SQLLEN* indicator) {
  stmt->diag.Clear();
  if (stmt->state != Statement::State::kCursorOpen || !stmt->current_row) {
    stmt->diag.Add("24000", "no current row: fetch a row first");
    return SQL_ERROR;
  }
  if (stmt->row_array_size > 1) {
    stmt->diag.Add("HYC00", "SQLGetData needs a rowset of one row");
    return SQL_ERROR;
  }
  if (!KnownColumn(stmt, column, "")) return SQL_ERROR;
  if (buffer_length < 0) {
    stmt->diag.Add("HY090", "negative buffer length");
    return SQL_ERROR;
  }
  if (column != stmt->getdata_column) {
    stmt->getdata_column = column;
    stmt->pieces = PieceState{};
  }
  if (c_type == SQL_ARD_TYPE) {
    c_type = column <= stmt->bindings.size() &&
                     stmt->bindings[column - 1].bound
                 ? stmt->bindings[column - 1].c_type
                 : SQL_C_DEFAULT;
  }
  Target target{c_type, buffer, buffer_length, indicator};
  return ConvertField(stmt->columns[column - 1],
                      CurrentField(stmt, column - 1), target, &stmt->pieces,
                      stmt->max_length, &stmt->diag);
}

SQLRETURN RowCount(Statement* stmt, SQLLEN* count) {
  stmt->diag.Clear();
  if (stmt->state == Statement::State::kAllocated ||
      stmt->state == Statement::State::kPrepared) {
    stmt->diag.Add("HY010", "no statement was executed");
    return SQL_ERROR;
  }
  if (count) *count = stmt->row_count;
  return SQL_SUCCESS;
}

SQLRETURN CloseCursor(Statement* stmt, bool must_be_open) {
  stmt->diag.Clear();
  if (stmt->state != Statement::State::kCursorOpen) {
    if (must_be_open) {
      stmt->diag.Add("24000", "no cursor is open");
      return SQL_ERROR;
    }
    if (stmt->state == Statement::State::kExecuted) {
      stmt->state = stmt->prepared ? Statement::State::kPrepared
                                   : Statement::State::kAllocated;
    }
    return SQL_SUCCESS;
  }
  ResetCursor(stmt);
  stmt->state = stmt->prepared ? Statement::State::kPrepared
                               : Statement::State::kAllocated;
  return SQL_SUCCESS;
}

SQLRETURN MoreResults(Statement* stmt) {
  stmt->diag.Clear();
  // One result per statement: the one there was is done with.
  CloseCursor(stmt, /*must_be_open=*/false);
  return SQL_NO_DATA;
}

SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count) {
  stmt->diag.Clear();
  if (stmt->state == Statement::State::kAllocated) {
    stmt->diag.Add("HY010", "no statement was prepared");
    return SQL_ERROR;
  }
  if (count) *count = 0;  // the gateway takes no parameters
  return SQL_SUCCESS;
}

void OpenLocalResult(Statement* stmt, std::vector<ColumnInfo> columns,
                     RowBatch rows) {
  ResetCursor(stmt);
  stmt->prepared = false;
  stmt->sql.clear();
  stmt->columns = std::move(columns);
  stmt->batch = std::move(rows);
  stmt->row_count = -1;
  stmt->state = Statement::State::kCursorOpen;
}

}  // namespace lm::driver
