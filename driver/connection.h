// The environment and connection handles and the operations on them
// (connection.cc, info.cc).
//
// A connected Connection holds an instance of the module; its statements
// number themselves for the gateway (the statement_handle of the module's
// records).
#ifndef LM_DRIVER_CONNECTION_H_
#define LM_DRIVER_CONNECTION_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/diag_records.h"
#include "driver/handles.h"

namespace lm::driver {

struct ModuleInstance;
struct Connection;
struct Statement;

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

// What SQLConnect and SQLDriverConnect hand to Connect.
struct ConnectArgs {
  std::string dsn;     // empty: no data source name
  std::string driver;  // DRIVER= of a connection string, else empty
  std::string user, password, group, role;
  bool prompt = false;   // show the module's login dialog
  bool wide = false;     // came through a wide (W) entry point
  std::string on_error;  // OnError: "statement" or "transaction"; empty
  // SERVERS: names of the site's server list, a live one chosen for a
  // silent connect (login/server_choice.h); empty: the saved reference
  std::string servers;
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
  std::string dsn, driver, user, group, role, on_error, servers;
  std::string server_id;  // the gateway's name and version
  // The data source's engine and version as the connect reply names them:
  // the connection's dialect (dialect.h).
  std::string engine;
  // The application connected through a wide (W) entry point: the dialect
  // may present character types as the wide ones (dialect.h).
  bool wide = false;
  // The gateway keeps the notices of a statement whole (notices.h).
  bool whole_notices = false;
  // The gateway writes the binary values of rows that come in pieces in
  // base64 (common/row_pieces.h): the session asked, and it took the setting.
  bool base64_in_pieces = false;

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

// Runs BEGIN, COMMIT or ROLLBACK under the connection's transaction number;
// false with the reason added to *diag.
bool RunTransactionControl(Connection* dbc, const char* sql, Diagnostics* diag);
// In manual-commit mode, opens the transaction the next statement joins
// (BEGIN, once); false with the reason added to *diag.
bool JoinTransaction(Connection* dbc, Diagnostics* diag);

}  // namespace lm::driver

#endif  // LM_DRIVER_CONNECTION_H_
