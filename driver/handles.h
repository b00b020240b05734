// The driver's ODBC handles and the operations behind the entry points.
//
// Environment, Connection and Statement are what SQLHENV, SQLHDBC and
// SQLHSTMT point at. The operations here take and give narrow texts in the
// host's character set; odbc_entry.cc turns the narrow and the wide (W)
// entry points into them. Each operation clears the handle's diagnostics and
// adds its own. Every entry point holds the EntryLock of its handle for its
// whole run: the work of one connection and its statements is serialised,
// while different connections run in parallel, each through its own
// instance of the module (module_link.h).
//
// A connected Connection holds an instance of the module; its statements
// number themselves for the gateway (the statement_handle of the module's
// records).
#ifndef LM_DRIVER_HANDLES_H_
#define LM_DRIVER_HANDLES_H_

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/row_text.h"
#include "driver/column_info.h"
#include "driver/diagnostics.h"
#include "driver/value_convert.h"
#include "login_dialog.h"

namespace lm::driver {

// The most result columns a statement may announce or bind; more means a
// damaged reply.
inline constexpr int32_t kMaxColumns = 4096;

struct ModuleInstance;
struct Handle;

// Held by every entry point for its whole run on a handle: the lock of the
// connection for a connection or a statement, the environment's for an
// environment; none for a null handle. A lock stays alive while it is held,
// so that the entry point may free its handle.
class EntryLock {
 public:
  explicit EntryLock(Handle* h);
  // Takes the lock only if it is free at once; owns() tells.
  EntryLock(Handle* h, std::try_to_lock_t);
  ~EntryLock();
  bool owns() const { return held_ != nullptr; }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  std::shared_ptr<std::mutex> held_;
};

// The decoded rows of a result set (the reply's row text, or rows the driver
// made itself).
using rowtext::RowBatch;

struct Connection;
struct Statement;

// What every handle begins with.
struct Handle {
  explicit Handle(SQLSMALLINT kind) : kind(kind) {}
  virtual ~Handle() = default;
  static constexpr uint32_t kAlive = 0x444f5a44;  // "DOZD"
  uint32_t magic = kAlive;
  SQLSMALLINT kind;  // SQL_HANDLE_ENV, SQL_HANDLE_DBC or SQL_HANDLE_STMT
  Diagnostics diag;  // of the last function called on the handle
};

// The handle pointer as the given kind, or null when it is not one.
template <typename T>
T* AsHandle(void* handle, SQLSMALLINT kind) {
  auto* h = static_cast<Handle*>(handle);
  if (h == nullptr || h->magic != Handle::kAlive || h->kind != kind) {
    return nullptr;
  }
  return static_cast<T*>(h);
}

struct Environment : Handle {
  Environment() : Handle(SQL_HANDLE_ENV) {}
  SQLINTEGER odbc_version = 0;  // set by the application; 0 until then
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  // The connections, changed by their own entry points (allocation under
  // the environment's lock, freeing under the connection's): list_lock is
  // held only to read or change the list, never while taking another lock.
  std::mutex list_lock;
  std::vector<Connection*> connections;
};

// A value an attribute or an information request gives: a number of the
// given size in bytes, or a text.
struct AttrValue {
  std::variant<uint64_t, std::string> value;
  int size = 4;  // bytes of a number: 2, 4 or 8 (SQLULEN and pointers)
  static AttrValue Number(uint64_t n, int bytes) { return {n, bytes}; }
  static AttrValue Text(std::string s) { return {std::move(s), 0}; }
};

// How the getters (attributes, information, column attributes) answer:
// *out receives the value and the getter gives SQL_SUCCESS.
inline SQLRETURN Answer(AttrValue* out, AttrValue value) {
  *out = std::move(value);
  return SQL_SUCCESS;
}

// Answer with a number of `bytes` bytes, the size its attribute or
// information type has: a getter makes one for each size of its numbers.
inline auto NumberAnswer(AttrValue* out, int bytes) {
  return [out, bytes](uint64_t n) {
    return Answer(out, AttrValue::Number(n, bytes));
  };
}

// Answer with a text.
inline auto TextAnswer(AttrValue* out) {
  return [out](std::string s) {
    return Answer(out, AttrValue::Text(std::move(s)));
  };
}

// What SQLConnect and SQLDriverConnect hand to Connect.
struct ConnectArgs {
  std::string dsn;     // empty: no data source name
  std::string driver;  // DRIVER= of a connection string, else empty
  std::string user, password, group, role;
  bool prompt = false;   // show the module's login dialog
  bool wide = false;     // came through a wide (W) entry point
  std::string on_error;  // OnError: "statement" or "transaction"; empty
};

struct Connection : Handle {
  explicit Connection(Environment* env) : Handle(SQL_HANDLE_DBC), env(env) {}
  ~Connection() override;
  Environment* env;
  std::vector<Statement*> statements;
  // Serialises the connection's and its statements' work (EntryLock).
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  // Held by a SQLCancel that reaches the module from another thread while
  // a call holds `lock`, and by connect and disconnect while they change
  // `module` and `statements`: an instance is never given back, nor a
  // statement freed, under a cancel.
  std::mutex cancel_lock;

  bool connected = false;
  ModuleInstance* module = nullptr;  // while connected: its own instance
  int32_t port_number = 0;  // from the ConnectionResult; for disconnect
  std::string dsn, driver, user, group, role, on_error;
  std::string server_id;  // the gateway's name and version
  // The data source's engine and version as the connect reply names them:
  // the connection's dialect (dialect.h).
  std::string engine;

  // Attributes.
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  SQLUINTEGER access_mode = SQL_MODE_READ_WRITE;
  SQLUINTEGER login_timeout = 0;
  SQLUINTEGER connection_timeout = 0;
  SQLUINTEGER txn_isolation = 0;  // the data source's default
  SQLLEN quiet_mode = 0;
  bool in_transaction = false;  // BEGIN sent in manual-commit mode

  // Statement numbers for the gateway: each live Statement has its own;
  // numbers of freed statements are reused, so the gateway replaces what it
  // kept for them. transaction_number runs BEGIN, COMMIT and ROLLBACK.
  int32_t next_number = 1;
  std::vector<int32_t> free_numbers;
  int32_t transaction_number = 0;
  int32_t TakeNumber();
  void GiveBackNumber(int32_t number);
};

// The application's buffers of one bound column (SQLBindCol) or parameter:
// arrays of values of c_type and of their indicators, laid out as
// c_types.h describes.
struct Binding {
  bool bound = false;
  SQLSMALLINT c_type = SQL_C_DEFAULT;
  SQLPOINTER buffer = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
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

struct Statement : Handle {
  explicit Statement(Connection* dbc) : Handle(SQL_HANDLE_STMT), dbc(dbc) {}
  Connection* dbc;
  int32_t number = 0;  // the statement_handle the gateway knows it by
  // Set by a SQLCancel from another thread during an entry point's run on
  // the statement; read and cleared by that entry point (RunCancellable).
  std::atomic<bool> cancel_sent{false};

  enum class State {
    kAllocated,   // nothing prepared or run
    kPrepared,    // prepared, not run (columns described)
    kExecuted,    // run without a result set (row_count holds)
    kCursorOpen,  // a result set is open
  };
  State state = State::kAllocated;
  std::string sql;        // the prepared text
  bool prepared = false;  // SQLExecute runs `sql`
  std::vector<ColumnInfo> columns;
  SQLLEN row_count = -1;

  // The open result set: rows of the current trip (or the whole of a local
  // result set), the index of the current row, and where the trips stand.
  RowBatch batch;
  size_t next_row = 0;  // index in batch of the row SQLFetch gives next
  std::optional<size_t> current_row;  // index in batch of the current row
  bool more_trips = false;            // the gateway may have more rows
  int32_t next_trip = 1;
  uint64_t rows_handed = 0;  // rows given to the application so far
  std::unique_ptr<FetchResult> fetch_record;

  // SQLGetData's place within the current row.
  SQLUSMALLINT getdata_column = 0;
  PieceState pieces;

  std::vector<Binding> bindings;  // index 0 is column 1
  std::string cursor_name;        // SQLSetCursorName; empty: the default

  // Parameters: the markers of `sql` (byte positions), the bound
  // parameters (index 0 is parameter 1), and an execution that waits for
  // data at execution: the text it runs, its markers, the values still to
  // come and the one SQLPutData fills (pending_at, from 1; 0 before the
  // first SQLParamData).
  std::vector<size_t> markers;
  std::vector<ParamBinding> params;
  bool need_data = false;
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
};

// Adds HY092 for an attribute the handle's kind (`kind`: "environment",
// "connection", "statement") does not know, and gives SQL_ERROR.
inline SQLRETURN UnknownAttribute(Handle* h, const char* kind,
                                  SQLINTEGER attribute) {
  h->diag.Add("HY092", std::string("unknown ") + kind + " attribute " +
                           std::to_string(attribute));
  return SQL_ERROR;
}

// --- Environment ---------------------------------------------------------
SQLRETURN AllocEnvironment(Environment** out);
// HY010 while the environment still has connections.
SQLRETURN FreeEnvironment(Environment* env);
SQLRETURN SetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetEnvAttr(Environment* env, SQLINTEGER attribute, AttrValue* out);

// --- Connection ----------------------------------------------------------
SQLRETURN AllocConnection(Environment* env, Connection** out);
SQLRETURN FreeConnection(Connection* dbc);
// Fills the credentials the data source name's entry gives and args lacks.
void CompleteFromDsn(ConnectArgs* args);
SQLRETURN Connect(Connection* dbc, ConnectArgs args);
// SQLConnect: a data source name, a user and a password (the DSN's entry
// gives what it lacks); wide tells the width of the entry point.
SQLRETURN ConnectToDsn(Connection* dbc, std::string dsn, std::string user,
                       std::string password, bool wide);
// SQLDriverConnect: a connection string and its completion; on success
// *completed receives the completed string (without the password).
SQLRETURN DriverConnect(Connection* dbc, std::string_view text,
                        SQLUSMALLINT completion, bool wide,
                        std::string* completed);
SQLRETURN Disconnect(Connection* dbc);
SQLRETURN SetConnectAttr(Connection* dbc, SQLINTEGER attribute,
                         SQLPOINTER value, const std::string* text);
SQLRETURN GetConnectAttr(Connection* dbc, SQLINTEGER attribute, AttrValue* out);
SQLRETURN EndTran(Connection* dbc, SQLSMALLINT completion);
// EndTran on every open connection of env; the failures' records are
// gathered on env.
SQLRETURN EndTranAll(Environment* env, SQLSMALLINT completion);
// HYC00: explicit descriptors are not offered; *out becomes null.
SQLRETURN AllocDescriptor(Connection* dbc, SQLHANDLE* out);
// Whether a connection attribute's value is a text (the others are numbers).
bool IsTextConnectAttr(SQLINTEGER attribute);
// SQLNativeSql: the text as the gateway runs it, its escape clauses
// translated for the connection's engine.
SQLRETURN NativeSql(Connection* dbc, std::string sql, std::string* native);
SQLRETURN GetInfo(Connection* dbc, SQLUSMALLINT info_type, AttrValue* out);
SQLRETURN GetFunctions(Connection* dbc, SQLUSMALLINT function,
                       SQLUSMALLINT* supported);

// --- Statement -----------------------------------------------------------
SQLRETURN AllocStatement(Connection* dbc, Statement** out);
SQLRETURN FreeStatement(Statement* stmt, SQLUSMALLINT option);
SQLRETURN SetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetStmtAttr(Statement* stmt, SQLINTEGER attribute, AttrValue* out);
SQLRETURN Prepare(Statement* stmt, std::string sql);
SQLRETURN Execute(Statement* stmt);
SQLRETURN ExecDirect(Statement* stmt, std::string sql);
SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count);
SQLRETURN BindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN Fetch(Statement* stmt);
SQLRETURN FetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN RowCount(Statement* stmt, SQLLEN* count);
SQLRETURN CloseCursor(Statement* stmt, bool must_be_open);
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

// Catalog functions. A null argument is given as nullopt.
using Arg = std::optional<std::string>;
SQLRETURN Tables(Statement* stmt, const Arg& catalog, const Arg& schema,
                 const Arg& table, const Arg& table_type);
SQLRETURN Columns(Statement* stmt, const Arg& catalog, const Arg& schema,
                  const Arg& table, const Arg& column);
SQLRETURN GetTypeInfo(Statement* stmt, SQLSMALLINT data_type);

// Runs BEGIN, COMMIT or ROLLBACK under the connection's transaction number;
// false with the reason added to *diag.
bool RunTransactionControl(Connection* dbc, const char* sql, Diagnostics* diag);
// In manual-commit mode, opens the transaction the next statement joins
// (BEGIN, once); false with the reason added to *diag.
bool JoinTransaction(Connection* dbc, Diagnostics* diag);

// True when column is one of the result's; else false, with 07009 whose
// message ends with note.
bool KnownColumn(Statement* stmt, SQLUSMALLINT column, const char* note);

// Opens a result set the driver made itself (catalog and type lists).
void OpenLocalResult(Statement* stmt, std::vector<ColumnInfo> columns,
                     RowBatch rows);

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

#endif  // LM_DRIVER_HANDLES_H_
