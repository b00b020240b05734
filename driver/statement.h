// The statement handle and the operations on it: its allocation and
// attributes, prepare and execute (statement.cc, statement_attrs.cc), its
// parameters (parameter_sets.cc) and the cancel (statement_cancel.cc). The
// cursor over its result set is in cursor.h, its bound columns and
// SQLGetData in bindings.h, the catalog functions in catalog.h.
#ifndef LM_DRIVER_STATEMENT_H_
#define LM_DRIVER_STATEMENT_H_

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/row_text.h"
#include "driver/column_description.h"
#include "driver/connection.h"
#include "driver/cursor.h"
#include "driver/decimal_text.h"
#include "driver/diag_records.h"
#include "driver/handles.h"
#include "driver/value_convert.h"
#include "login_dialog.h"

namespace lm::driver {

// The most result columns a statement may announce or bind; more means a
// damaged reply.
inline constexpr int32_t kMaxColumns = 4096;

// The application's buffers of one bound column (SQLBindCol) or parameter:
// arrays of values of c_type and of their indicators, laid out as
// c_types.h describes.
struct Binding {
  bool bound = false;
  SQLSMALLINT c_type = SQL_C_DEFAULT;
  SQLPOINTER buffer = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
  // The application descriptor's SQL_DESC_PRECISION and SQL_DESC_SCALE,
  // which an SQL_C_NUMERIC value takes: the defaults until the application
  // sets them (SQLSetDescField).
  SQLSMALLINT precision = kDefaultNumericPrecision;
  SQLSMALLINT scale = 0;
};

// One bound parameter (SQLBindParameter): its buffers, and what the
// parameter is to the statement.
struct ParamBinding : Binding {
  SQLSMALLINT io_type = SQL_PARAM_INPUT;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLULEN column_size = 0;
  SQLSMALLINT decimal_digits = 0;
};

// A parameter whose value comes at execution (SQLParamData, SQLPutData):
// its set (row of the parameter array) and its number from 0.
struct PendingParam {
  size_t set = 0;
  size_t param = 0;
  std::optional<std::string> value;  // nullopt: NULL, or nothing put yet
  bool put = false;                  // SQLPutData was called for it
};

// Where a statement stands: each stage of an execution once for a statement
// run directly (SQLExecDirect, or a result the driver made itself) and once
// for a prepared one, which SQLExecute may run again.
enum class StatementState {
  kAllocated,           // nothing prepared or run
  kPrepared,            // prepared, not run (columns described)
  kExecuted,            // run directly without a result set
  kPreparedExecuted,    // the prepared statement run without a result set
  kCursorOpen,          // run directly, its result set open
  kPreparedCursorOpen,  // the prepared statement run, its result set open
  kNeedData,            // run directly, waiting for data at execution
  kPreparedNeedData,    // the prepared statement waiting for data
};

struct Statement;

// One of a statement's implicit descriptors, the handle SQLGetStmtAttr
// gives for SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC,
// SQL_ATTR_IMP_ROW_DESC or SQL_ATTR_IMP_PARAM_DESC. It keeps nothing of its
// own: its fields are the statement's bindings, parameters, columns and
// attributes (descriptors.h). It lives and dies with the statement.
struct Descriptor : Handle {
  Descriptor(Statement* stmt, SQLINTEGER which)
      : Handle(SQL_HANDLE_DESC), stmt(stmt), which(which) {}
  Statement* stmt;
  SQLINTEGER which;  // the SQL_ATTR_* that names it
};

struct Statement : Handle {
  explicit Statement(Connection* dbc) : Handle(SQL_HANDLE_STMT), dbc(dbc) {}
  Connection* dbc;
  int32_t number = 0;  // the statement_handle the gateway knows it by
  // Set by a SQLCancel from another thread during an entry point's run on
  // the statement; read and cleared by that entry point (RunCancellable).
  std::atomic<bool> cancel_sent{false};

  // The statement's life: whether SQLExecute may run `sql`, and where its
  // execution stands. Read through the questions and changed only through
  // the transitions below (statement.cc), so that no two parts of it can
  // disagree.
  StatementState state() const { return state_; }
  bool IsPrepared() const;    // SQLExecute runs `sql`
  bool HasCursor() const;     // a result set is open
  bool WaitsForData() const;  // an execution waits for data at execution
  bool HasRowCount() const;   // run: row_count holds (-1 for a result set
                              // the gateway did not count)
  // Prepared or run (the columns are described); not while a statement run
  // directly waits for data at execution.
  bool IsDescribed() const;

  // Prepared (SQLPrepare succeeded): SQLExecute runs `sql`.
  void BecomePrepared();
  // Nothing prepared or run (SQLPrepare begins).
  void BecomeAllocated();
  // The preparation is forgotten (SQLExecDirect, a result the driver made
  // itself): the execution's stage stays.
  void ForgetPreparation();
  // Run, with a result set open or without one.
  void BecomeCursorOpen();
  void BecomeExecuted();
  // The result is done with, or the run failed: back to prepared, or to
  // allocated for a statement that was not prepared.
  void EndResult();
  // An execution waits for data at execution; LeaveNeedData ends the wait
  // (back to prepared or allocated) and does nothing when none waits.
  void BecomeNeedData();
  void LeaveNeedData();

  std::string sql;  // the prepared text
  std::vector<ColumnInfo> columns;
  // SQLPrepare left the description to the gateway's next reply: `columns`
  // is not known until DescribePrepared or SQLExecute.
  bool describe_pending = false;
  // The application's text that `sql` and `markers` were made from by the
  // last SQLPrepare, and the SQL_ATTR_NOSCAN it was translated under; empty
  // when they hold another text's (SQLExecDirect, a result the driver made).
  std::string prepared_from;
  SQLULEN prepared_noscan = SQL_NOSCAN_OFF;
  SQLLEN row_count = -1;

  Cursor cursor;  // over the open result set

  std::vector<Binding> bindings;  // index 0 is column 1
  std::string cursor_name;        // SQLSetCursorName; empty: the default

  // Parameters: the markers of `sql` (byte positions), the bound
  // parameters (index 0 is parameter 1), and an execution that waits for
  // data at execution: the text it runs, its markers, the values still to
  // come and the one SQLPutData fills (pending_at, from 1; 0 before the
  // first SQLParamData).
  std::vector<size_t> markers;
  std::vector<ParamBinding> params;
  std::string exec_sql;
  std::vector<size_t> exec_markers;
  std::vector<PendingParam> pending;
  size_t pending_at = 0;

  // Attributes.
  SQLULEN row_array_size = 1;
  SQLULEN row_bind_type = SQL_BIND_BY_COLUMN;
  SQLLEN* bind_offset_ptr = nullptr;
  SQLUSMALLINT* row_status_ptr = nullptr;
  SQLULEN* rows_fetched_ptr = nullptr;
  SQLULEN max_rows = 0;
  SQLULEN max_length = 0;
  SQLULEN metadata_id = SQL_FALSE;
  SQLULEN noscan = SQL_NOSCAN_OFF;
  SQLULEN retrieve_data = SQL_RD_ON;
  SQLULEN query_timeout = 0;
  SQLULEN paramset_size = 1;
  SQLULEN param_bind_type = SQL_PARAM_BIND_BY_COLUMN;
  SQLULEN* param_bind_offset_ptr = nullptr;
  SQLUSMALLINT* param_operation_ptr = nullptr;
  SQLUSMALLINT* param_status_ptr = nullptr;
  SQLULEN* params_processed_ptr = nullptr;

  // The implicit descriptors: the application's row and parameter ones, the
  // implementation's row and parameter ones.
  Descriptor ard{this, SQL_ATTR_APP_ROW_DESC};
  Descriptor apd{this, SQL_ATTR_APP_PARAM_DESC};
  Descriptor ird{this, SQL_ATTR_IMP_ROW_DESC};
  Descriptor ipd{this, SQL_ATTR_IMP_PARAM_DESC};

 private:
  StatementState state_ = StatementState::kAllocated;
};

SQLRETURN AllocStatement(Connection* dbc, Statement** out);
SQLRETURN FreeStatement(Statement* stmt, SQLUSMALLINT option);
SQLRETURN SetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetStmtAttr(Statement* stmt, SQLINTEGER attribute, AttrValue* out);
SQLRETURN Prepare(Statement* stmt, std::string sql);
SQLRETURN Execute(Statement* stmt);
SQLRETURN ExecDirect(Statement* stmt, std::string sql);
SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count);
// Before anything reads `columns` of a prepared statement: asks the gateway
// to describe it when SQLPrepare left that to SQLExecute and it has not run
// since. False with the gateway's error (the statement's syntax, an unknown
// table...) in the diagnostics; it is asked again next time.
bool DescribePrepared(Statement* stmt);
SQLRETURN RowCount(Statement* stmt, SQLLEN* count);
SQLRETURN MoreResults(Statement* stmt);
SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count);
SQLRETURN BindParameter(Statement* stmt, SQLUSMALLINT number,
                        SQLSMALLINT io_type, SQLSMALLINT c_type,
                        SQLSMALLINT sql_type, SQLULEN column_size,
                        SQLSMALLINT decimal_digits, SQLPOINTER buffer,
                        SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN DescribeParam(Statement* stmt, SQLUSMALLINT number,
                        SQLSMALLINT* sql_type, SQLULEN* column_size,
                        SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable);
SQLRETURN ParamData(Statement* stmt, SQLPOINTER* value);
// SQLCancel between calls: forgets an execution that waits for data.
void CancelNeedData(Statement* stmt);
// SQLCancel from another thread while an entry point runs on the statement's
// connection (its EntryLock is held): asks the gateway, through the
// module's ORVA_SQLCancel, to stop what runs for the statement, without
// waiting for the lock. Does nothing with a module that lacks the function
// or a connection that is not open.
void CancelRunning(Statement* stmt);
// Runs body() (an entry point's work on stmt, under its EntryLock): when a
// cancel was sent while it ran and it failed with the engine's cancel
// (HY008, or the SQLSTATE 57014 of a cancelled query), the failure is
// HY008.
template <typename Body>
SQLRETURN RunCancellable(Statement* stmt, Body body);
// The failure records of a cancelled call as HY008 ("Operation canceled").
void MarkCanceled(Diagnostics* diag);
SQLRETURN PutData(Statement* stmt, SQLPOINTER data, SQLLEN length);

// True when column is one of the result's; else false, with 07009 whose
// message ends with note.
bool KnownColumn(Statement* stmt, SQLUSMALLINT column, const char* note);

// The ODBC version the application asked for (SQL_OV_ODBC3 if it did not).
SQLINTEGER OdbcVersion(const Statement* stmt);

template <typename Body>
SQLRETURN RunCancellable(Statement* stmt, Body body) {
  stmt->cancel_sent.store(false);
  const SQLRETURN rc = body();
  if (stmt->cancel_sent.exchange(false) && rc == SQL_ERROR) {
    MarkCanceled(&stmt->diag);
  }
  return rc;
}

}  // namespace lm::driver

#endif  // LM_DRIVER_STATEMENT_H_
