// Environments and connections: attributes, connect through the module's
// ORVA_SQLDriverConnect, disconnect, and transactions.
//
// The module runs every statement on the gateway in autocommit. Manual-commit
// mode is built on top: the first statement after a commit or rollback is
// preceded by BEGIN, and SQLEndTran sends COMMIT or ROLLBACK, each as a
// statement of its own under the connection's transaction number.
#include <odbcinst.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "common/gateway_status.h"
#include "common/last_trip.h"
#include "common/row_pieces.h"
#include "common/wipe.h"
#include "driver/connection_string.h"
#include "driver/dialect.h"
#include "driver/module_link.h"
#include "driver/module_records.h"
#include "driver/notices.h"
#include "driver/statement.h"
#include "login/gateway_start_report.h"
#include "login/saved_login.h"
#include "login/server_choice.h"

namespace lm::driver {
namespace {

// Releases a text the module stored in a ConnectionRequest in place of the
// one the driver put there (a malloc copy that belongs to the request, made
// by the C library of the module's instance: release is that library's
// free).
void ReleaseIfReplaced(char* now, const char* before, bool secret,
                       void (*release)(void*)) {
  if (now == nullptr || now == before) return;
  if (secret) WipeBytes(now, std::strlen(now));
  release(now);
}

std::string DsnValue(const std::string& dsn, const char* key) {
  char value[1024] = "";
  SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value,
                             "odbc.ini");
  return value;
}

void FreeAllStatements(Connection* dbc);

// The last connect of this process, when the module turned it down: a
// digest of its ConnectArgs (never the password itself), the width of its
// entry point, and the records the application was given. The same connect
// made next through the entry point of the other width is the application's
// fallback, not a new connect (pyodbc follows a failed SQLDriverConnectW with
// SQLDriverConnect, on a new handle, since unixODBC frees the failed one): it
// is given the same records without calling the module again, so that the
// user meets the module's message and its wait once per connect.
struct RefusedConnect {
  uint64_t digest = 0;
  bool wide = false;
  std::vector<DiagRecord> records;
};
std::optional<RefusedConnect> g_refused;
std::mutex g_refused_lock;  // connects of different connections run at once

// A digest of everything a connect asks for, password included, mixed with
// a number drawn once per process: what is kept after a refused connect is
// no copy of the password. The text it is made from is wiped, and reserved
// at once so that no copy is left behind by a reallocation.
uint64_t Digest(const ConnectArgs& args) {
  static const uint64_t key =
      (static_cast<uint64_t>(std::random_device{}()) << 32) ^
      std::random_device{}();
  const std::string* parts[] = {&args.dsn,      &args.driver, &args.user,
                                &args.password, &args.group,  &args.role};
  size_t size = sizeof key + 1;
  for (const std::string* part : parts) size += part->size() + 24;
  std::string all;
  all.reserve(size);
  all.append(reinterpret_cast<const char*>(&key), sizeof key);
  for (const std::string* part : parts) {
    all += std::to_string(part->size());
    all += ':';
    all += *part;
  }
  all += args.prompt ? 'P' : 'S';
  uint64_t digest = std::hash<std::string>{}(all);
  WipeBytes(all.data(), all.size());
  return digest;
}

// The verdict of a connect the module did not open: what the module's
// result and records say, and for a 100 the cause the driver can see. The
// module gives 100 when the login prompt gives no login (no reference is
// then stored in the request), when the machine-wide setting is missing, and
// after a CORBA exception. (A login prompt that runs out of memory after it
// stored the reference gives 100 too, and reads here as the last.)
DiagRecord ConnectFailure(int32_t rc, const ConnectArgs& args,
                          bool reference_taken, DiagRecord failure) {
  if (rc != ORVA_NO_DATA) return failure;
  if (!reference_taken) {
    if (args.prompt) return ConnectNoData(NoDataCause::kNoLoginFromDialog);
    std::string profile = lm::SavedLoginProfile(ModulePath());
    if (!lm::HasSavedReference(profile)) return NoSavedLogin(profile);
    return failure;
  }
  if (!lm::HasSiteSetting()) return ConnectNoData(NoDataCause::kNoSiteSetting);
  return ConnectNoData(NoDataCause::kGatewayCallFailed);
}

}  // namespace

namespace {

// The lock that serialises h's work: its environment's, or its connection's.
std::shared_ptr<std::mutex> LockOf(Handle* h) {
  switch (h->kind) {
    case SQL_HANDLE_ENV:
      return static_cast<Environment*>(h)->lock;
    case SQL_HANDLE_DBC:
      return static_cast<Connection*>(h)->lock;
    case SQL_HANDLE_DESC:
      return static_cast<Descriptor*>(h)->stmt->dbc->lock;
    default:
      return static_cast<Statement*>(h)->dbc->lock;
  }
}

}  // namespace

EntryLock::EntryLock(Handle* h) {
  if (h == nullptr) return;
  held_ = LockOf(h);
  held_->lock();
}

EntryLock::EntryLock(Handle* h, std::try_to_lock_t) {
  if (h == nullptr) return;
  std::shared_ptr<std::mutex> lock = LockOf(h);
  if (lock->try_lock()) held_ = std::move(lock);
}

EntryLock::~EntryLock() {
  if (held_) held_->unlock();
}

// Runs BEGIN, COMMIT or ROLLBACK under the connection's transaction number;
// false with the reason in *diag when the module or the database failed.
bool RunTransactionControl(Connection* dbc, const char* sql,
                           Diagnostics* diag) {
  const login_dialog::Module* api = LoadModule(dbc, diag, "08003");
  if (api == nullptr) return false;
  // BEGIN, COMMIT and ROLLBACK always fit the record.
  std::unique_ptr<StatementRequest> request =
      MakeStatementRequest(dbc->transaction_number, sql);
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (api->execute(*request, result.get()) != ORVA_SUCCESS) {
    diag->Add(ModuleCallFailed(std::string("ORVA_SQLExecute(") + sql + ")"));
    return false;
  }
  if (auto failure = StatementError(*result, DialectOf(dbc))) {
    diag->Add(std::move(*failure));
    return false;
  }
  return true;
}

// Called before a statement runs: in manual-commit mode, opens the
// transaction the statement joins.
bool JoinTransaction(Connection* dbc, Diagnostics* diag) {
  if (dbc->autocommit == SQL_AUTOCOMMIT_ON || dbc->in_transaction) return true;
  if (!RunTransactionControl(dbc, "BEGIN", diag)) return false;
  dbc->in_transaction = true;
  return true;
}

int32_t Connection::TakeNumber() {
  if (!free_numbers.empty()) {
    int32_t number = free_numbers.back();
    free_numbers.pop_back();
    return number;
  }
  return next_number++;
}

void Connection::GiveBackNumber(int32_t number) {
  if (number > 0) free_numbers.push_back(number);
}

Connection::~Connection() { FreeAllStatements(this); }

namespace {

void FreeAllStatements(Connection* dbc) {
  for (Statement* stmt : dbc->statements) {
    stmt->magic = 0;
    delete stmt;
  }
  dbc->statements.clear();
}

}  // namespace

// --- Environment ---------------------------------------------------------

SQLRETURN AllocEnvironment(Environment** out) {
  *out = new (std::nothrow) Environment();
  return *out ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN FreeEnvironment(Environment* env) {
  env->diag.Clear();
  bool has_connections;
  {
    std::lock_guard<std::mutex> lock(env->list_lock);
    has_connections = !env->connections.empty();
  }
  if (has_connections) {
    env->diag.Add("HY010", "free the connections first");
    return SQL_ERROR;
  }
  env->magic = 0;
  delete env;
  return SQL_SUCCESS;
}

SQLRETURN SetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value) {
  env->diag.Clear();
  auto number = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      if (number != SQL_OV_ODBC2 && number != SQL_OV_ODBC3 &&
          number != SQL_OV_ODBC3_80) {
        env->diag.Add("HY024",
                      "invalid ODBC version " + std::to_string(number));
        return SQL_ERROR;
      }
      env->odbc_version = number;
      return SQL_SUCCESS;
    case SQL_ATTR_OUTPUT_NTS:
      if (number != SQL_TRUE) {
        env->diag.Add("HYC00", "texts are always ended by a NUL");
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
      return SQL_SUCCESS;  // the driver manager's business
    default:
      return UnknownAttribute(env, "environment", attribute);
  }
}

SQLRETURN GetEnvAttr(Environment* env, SQLINTEGER attribute, AttrValue* out) {
  env->diag.Clear();
  auto integer = NumberAnswer(out, sizeof(SQLINTEGER));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      return integer(env->odbc_version ? env->odbc_version : SQL_OV_ODBC3);
    case SQL_ATTR_OUTPUT_NTS:
      return integer(SQL_TRUE);
    case SQL_ATTR_CONNECTION_POOLING:
      return integer(SQL_CP_OFF);
    case SQL_ATTR_CP_MATCH:
      return integer(SQL_CP_STRICT_MATCH);
    default:
      return UnknownAttribute(env, "environment", attribute);
  }
}

// --- Connection ----------------------------------------------------------

SQLRETURN AllocConnection(Environment* env, Connection** out) {
  env->diag.Clear();
  auto* dbc = new (std::nothrow) Connection(env);
  if (dbc == nullptr) {
    env->diag.Add("HY001", "out of memory");
    return SQL_ERROR;
  }
  {
    std::lock_guard<std::mutex> lock(env->list_lock);
    env->connections.push_back(dbc);
  }
  *out = dbc;
  return SQL_SUCCESS;
}

SQLRETURN FreeConnection(Connection* dbc) {
  dbc->diag.Clear();
  if (dbc->connected) {
    dbc->diag.Add("HY010", "disconnect before freeing the connection");
    return SQL_ERROR;
  }
  {
    std::lock_guard<std::mutex> lock(dbc->env->list_lock);
    auto& list = dbc->env->connections;
    list.erase(std::remove(list.begin(), list.end(), dbc), list.end());
  }
  dbc->magic = 0;
  delete dbc;
  return SQL_SUCCESS;
}

void CompleteFromDsn(ConnectArgs* args) {
  if (args->dsn.empty()) return;
  if (args->user.empty()) args->user = DsnValue(args->dsn, "UID");
  if (args->group.empty()) args->group = DsnValue(args->dsn, "Group");
  if (args->role.empty()) args->role = DsnValue(args->dsn, "Role");
  if (args->on_error.empty()) args->on_error = DsnValue(args->dsn, "OnError");
  if (args->servers.empty()) args->servers = DsnValue(args->dsn, "Servers");
}

namespace {

// Held from the save of a chosen server's reference to the end of the
// module's connect that reads it: one saved reference serves the
// connects of this process one at a time.
std::mutex g_chosen_lock;

// For a silent connect that names servers: saves the reference of a live
// one (login/server_choice.h) where the module's connect reads it, with
// *held taking g_chosen_lock first. False with 08001 in diag when none
// answers or the reference cannot be saved.
bool SaveLiveServer(const ConnectArgs& args, Diagnostics* diag,
                    std::unique_lock<std::mutex>* held) {
  const lm::ServerChoice choice =
      lm::ChooseLiveServer(lm::SplitServerNames(args.servers));
  if (choice.reference.empty()) {
    diag->Add("08001", "cannot connect to any of the servers " + args.servers +
                           ": " + choice.failure);
    return false;
  }
  *held = std::unique_lock<std::mutex>(g_chosen_lock);
  const lm::Status saved = lm::SaveChosenReference(
      lm::SavedLoginProfile(ModulePath()), choice.reference);
  if (!saved.ok()) {
    diag->Add("08001", "the server " + choice.name +
                           " answers, but its reference could not be saved "
                           "for the connect: " +
                           saved.message());
    return false;
  }
  return true;
}

}  // namespace

// Sends the dialect's session settings of the connection's options, each a
// statement of its own. A gateway that refuses one (it does not know it)
// leaves the session as it was: a 01000 warning, and the connection
// serves on.
SQLRETURN SetUpSession(Connection* dbc) {
  SessionOptions options;
  options.on_error = dbc->on_error;
  SQLRETURN rc = SQL_SUCCESS;
  for (const std::string& sql : DialectOf(dbc).SessionStatements(options)) {
    Diagnostics why;
    if (RunTransactionControl(dbc, sql.c_str(), &why)) continue;
    for (DiagRecord record : why.records()) {
      record.sqlstate = "01000";
      record.message = std::string(kMessagePrefix) +
                       "the gateway did not take the session setting \"" + sql +
                       "\"; the session keeps its default: " +
                       record.message.substr(sizeof kMessagePrefix - 1);
      dbc->diag.Add(std::move(record));
    }
    rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

namespace {

// Asks the gateway to mark the trip that holds a result's last rows, which
// spares the empty trip after it (common/last_trip.h). A gateway that does
// not know the setting refuses it and ends every result with the empty trip
// alone, which the cursor reads as ever: nothing is reported.
void MarkLastTrips(Connection* dbc) {
  Diagnostics ignored;
  RunTransactionControl(dbc, std::string(rowtext::kMarkLastTrip).c_str(),
                        &ignored);
}

// Asks the gateway for the binary values of rows that come in pieces in
// base64, which takes fewer trips than hex. Only a gateway that took the
// setting sends them, and the cursor takes them only then; one that refuses
// it sends hex, which the cursor reads as ever: nothing is reported.
bool AskBase64InPieces(Connection* dbc) {
  Diagnostics ignored;
  return RunTransactionControl(
      dbc, std::string(rowtext::kBase64InPieces).c_str(), &ignored);
}

}  // namespace

SQLRETURN Connect(Connection* dbc, ConnectArgs args) {
  dbc->diag.Clear();
  struct WipeOnExit {
    std::string* secret;
    ~WipeOnExit() { WipeString(secret); }
  } wipe{&args.password};
  if (dbc->connected) {
    dbc->diag.Add("08002", "the connection is already open");
    return SQL_ERROR;
  }
  const uint64_t digest = Digest(args);
  std::optional<RefusedConnect> refused;
  {
    std::lock_guard<std::mutex> lock(g_refused_lock);
    refused = std::move(g_refused);
    g_refused.reset();
  }
  if (refused && refused->digest == digest && refused->wide != args.wide) {
    for (DiagRecord& record : refused->records) dbc->diag.Add(record);
    return SQL_ERROR;
  }
  ModuleInstance* instance = TakeInstance(&dbc->diag);
  if (instance == nullptr) return SQL_ERROR;
  const login_dialog::Module* api = &instance->api;
  auto release = instance->release;

  ConnectionRequest request = MakeConnectionRequest(&args);
  const ConnectionRequest given = request;
  std::unique_ptr<ConnectionResult> result = NewConnectionResult();

  std::unique_lock<std::mutex>
      chosen;  // SaveLiveServer's, to the connect's end
  if (!args.servers.empty() && !args.prompt &&
      !SaveLiveServer(args, &dbc->diag, &chosen)) {
    GiveBackInstance(instance);
    return SQL_ERROR;
  }
  // A gateway's start that failed after this moment is this connect's.
  const int64_t connect_start = lm::GatewayStatusNow();
  int32_t rc = api->connect(result.get(), &request);
  if (chosen.owns_lock()) chosen.unlock();
  const bool reference_taken = request.gateway_ior != given.gateway_ior;

  // On the dialog's path the module stored what the user entered.
  std::string user = request.user ? request.user : "";
  std::string group = request.group ? request.group : "";
  std::string role = request.role ? request.role : "";
  ReleaseIfReplaced(request.user, given.user, false, release);
  ReleaseIfReplaced(request.password, given.password, true, release);
  ReleaseIfReplaced(request.group, given.group, false, release);
  ReleaseIfReplaced(request.role, given.role, false, release);
  ReleaseIfReplaced(request.gateway_ior, given.gateway_ior, false, release);

  if (auto failure = ConnectError(rc, *result)) {
    if (rc == ORVA_SUCCESS) {
      // The module is connected to a gateway whose data source said no:
      // close the chain so that the gateway shuts down.
      api->disconnect(0, result->port_number);
    }
    GiveBackInstance(instance);
    DiagRecord record =
        ConnectFailure(rc, args, reference_taken, std::move(*failure));
    // -1 is the module's end when no gateway answered, among others: the
    // site's reason, when it has one for this connect, says why.
    if (rc == ORVA_ERROR) {
      if (std::optional<std::string> why =
              lm::GatewayStartReport(connect_start)) {
        AddGatewayReason(&record, *why);
      }
    }
    dbc->diag.Add(std::move(record));
    std::lock_guard<std::mutex> lock(g_refused_lock);
    g_refused = RefusedConnect{digest, args.wide, dbc->diag.records()};
    return SQL_ERROR;
  }
  dbc->connected = true;
  {
    std::lock_guard<std::mutex> cancels(dbc->cancel_lock);
    dbc->module = instance;
  }
  dbc->port_number = result->port_number;
  dbc->server_id = std::string(FieldText(result->server_id));
  dbc->engine = std::string(FieldText(result->information));
  dbc->wide = args.wide;
  dbc->dsn = args.dsn;
  dbc->driver = args.driver;
  dbc->user = user;
  dbc->group = group;
  dbc->role = role;
  dbc->in_transaction = false;
  dbc->txn_isolation = DialectOf(dbc).info().default_isolation;
  dbc->next_number = 1;
  dbc->free_numbers.clear();
  dbc->transaction_number = dbc->TakeNumber();
  dbc->on_error = args.on_error;
  dbc->servers = args.servers;
  dbc->whole_notices = GatewayKeepsNotices(dbc);
  MarkLastTrips(dbc);
  dbc->base64_in_pieces = AskBase64InPieces(dbc);
  return SetUpSession(dbc);
}

SQLRETURN ConnectToDsn(Connection* dbc, std::string dsn, std::string user,
                       std::string password, bool wide) {
  ConnectArgs args;
  args.dsn = std::move(dsn);
  args.user = std::move(user);
  args.password = std::move(password);
  args.wide = wide;
  CompleteFromDsn(&args);
  return Connect(dbc, std::move(args));
}

SQLRETURN DriverConnect(Connection* dbc, std::string_view text,
                        SQLUSMALLINT completion, bool wide,
                        std::string* completed) {
  ConnectArgs args;
  if (!ReadDriverConnectArgs(text, completion, &args, &dbc->diag)) {
    WipeString(&args.password);
    return SQL_ERROR;
  }
  args.wide = wide;
  CompleteFromDsn(&args);
  SQLRETURN rc = Connect(dbc, std::move(args));
  if (SQL_SUCCEEDED(rc)) *completed = CompletedConnectionString(*dbc);
  return rc;
}

SQLRETURN Disconnect(Connection* dbc) {
  dbc->diag.Clear();
  if (!dbc->connected) {
    dbc->diag.Add("08003", "the connection is not open");
    return SQL_ERROR;
  }
  if (dbc->in_transaction) {
    dbc->diag.Add("25000",
                  "a transaction is in progress: commit or roll it back "
                  "before disconnecting");
    return SQL_ERROR;
  }
  {
    std::lock_guard<std::mutex> cancels(dbc->cancel_lock);
    FreeAllStatements(dbc);
  }
  int32_t rc = dbc->module ? dbc->module->api.disconnect(0, dbc->port_number)
                           : ORVA_ERROR;
  dbc->connected = false;
  {
    std::lock_guard<std::mutex> cancels(dbc->cancel_lock);
    GiveBackInstance(dbc->module);
    dbc->module = nullptr;
  }
  if (rc != ORVA_SUCCESS) {
    dbc->diag.Add("01002",
                  "disconnect error: the gateway could not be told to close "
                  "(the module has shown the cause); the connection is "
                  "closed on this side");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN SetConnectAttr(Connection* dbc, SQLINTEGER attribute,
                         SQLPOINTER value, const std::string* text) {
  dbc->diag.Clear();
  auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      if (number != SQL_AUTOCOMMIT_ON && number != SQL_AUTOCOMMIT_OFF) {
        dbc->diag.Add("HY024", "invalid autocommit value");
        return SQL_ERROR;
      }
      if (number == SQL_AUTOCOMMIT_ON && dbc->in_transaction) {
        // Turning autocommit on commits the open transaction.
        if (!RunTransactionControl(dbc, "COMMIT", &dbc->diag)) return SQL_ERROR;
        dbc->in_transaction = false;
      }
      dbc->autocommit = static_cast<SQLUINTEGER>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_ACCESS_MODE:
      dbc->access_mode = static_cast<SQLUINTEGER>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT:
      dbc->login_timeout = static_cast<SQLUINTEGER>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      dbc->connection_timeout = static_cast<SQLUINTEGER>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE:
      dbc->quiet_mode = static_cast<SQLLEN>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:
      if (number != 0 && number != dbc->txn_isolation) {
        dbc->diag.Add("HYC00",
                      "the transaction isolation of the data source cannot "
                      "be changed");
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG:
      if (text != nullptr && !text->empty()) {
        dbc->diag.Add("HYC00", "the data source has no catalogs to choose");
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_ASYNC_ENABLE:
      if (number != SQL_FALSE) {
        dbc->diag.Add("HYC00", "the attribute can only be off");
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
      return SQL_SUCCESS;  // the driver manager's business
    default:
      return UnknownAttribute(dbc, "connection", attribute);
  }
}

SQLRETURN GetConnectAttr(Connection* dbc, SQLINTEGER attribute,
                         AttrValue* out) {
  dbc->diag.Clear();
  auto integer = NumberAnswer(out, sizeof(SQLUINTEGER));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      return integer(dbc->autocommit);
    case SQL_ATTR_ACCESS_MODE:
      return integer(dbc->access_mode);
    case SQL_ATTR_LOGIN_TIMEOUT:
      return integer(dbc->login_timeout);
    case SQL_ATTR_CONNECTION_TIMEOUT:
      return integer(dbc->connection_timeout);
    case SQL_ATTR_QUIET_MODE:
      return Answer(out,
                    AttrValue::Number(static_cast<uint64_t>(dbc->quiet_mode),
                                      sizeof(SQLLEN)));
    case SQL_ATTR_TXN_ISOLATION:
      return integer(dbc->txn_isolation);
    case SQL_ATTR_CURRENT_CATALOG:
      return Answer(out, AttrValue::Text(""));
    case SQL_ATTR_CONNECTION_DEAD:
      return integer(dbc->connected ? SQL_CD_FALSE : SQL_CD_TRUE);
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_ASYNC_ENABLE:
      return integer(SQL_FALSE);
    default:
      return UnknownAttribute(dbc, "connection", attribute);
  }
}

SQLRETURN EndTran(Connection* dbc, SQLSMALLINT completion) {
  dbc->diag.Clear();
  if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
    dbc->diag.Add("HY012", "invalid transaction operation code");
    return SQL_ERROR;
  }
  if (!dbc->connected) {
    dbc->diag.Add("08003", "the connection is not open");
    return SQL_ERROR;
  }
  if (!dbc->in_transaction) return SQL_SUCCESS;  // nothing to end
  bool commit = completion == SQL_COMMIT;
  bool ok =
      RunTransactionControl(dbc, commit ? "COMMIT" : "ROLLBACK", &dbc->diag);
  // A failed COMMIT leaves the transaction to be rolled back; after a
  // ROLLBACK, failed or not, none is open.
  if (ok || !commit) dbc->in_transaction = false;
  return ok ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN EndTranAll(Environment* env, SQLSMALLINT completion) {
  env->diag.Clear();
  SQLRETURN rc = SQL_SUCCESS;
  // Each connection's transaction is ended under that connection's lock;
  // the list is copied first, since a connection is freed under its own.
  std::vector<std::pair<Connection*, std::shared_ptr<std::mutex>>> all;
  {
    std::lock_guard<std::mutex> lock(env->list_lock);
    for (Connection* dbc : env->connections) all.emplace_back(dbc, dbc->lock);
  }
  for (auto& [dbc, dbc_lock] : all) {
    std::lock_guard<std::mutex> hold(*dbc_lock);
    {
      std::lock_guard<std::mutex> lock(env->list_lock);
      auto& list = env->connections;
      if (std::find(list.begin(), list.end(), dbc) == list.end()) continue;
    }
    if (!dbc->connected) continue;
    SQLRETURN one = EndTran(dbc, completion);
    if (!SQL_SUCCEEDED(one)) {
      for (const auto& r : dbc->diag.records()) env->diag.Add(r);
      rc = SQL_ERROR;
    }
  }
  return rc;
}

SQLRETURN AllocDescriptor(Connection* dbc, SQLHANDLE* out) {
  dbc->diag.Clear();
  dbc->diag.Add("HYC00", "explicit descriptors are not supported");
  *out = SQL_NULL_HDESC;
  return SQL_ERROR;
}

bool IsTextConnectAttr(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_CURRENT_CATALOG ||
         attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_TRANSLATE_LIB;
}

}  // namespace lm::driver
