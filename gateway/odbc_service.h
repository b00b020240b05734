// One remote ODBC service (`KOLTOdbcService`): its own connection to the
// data source, opened by SQLConnect, and its statements keyed by the
// caller's statement handle, each with the state of its fetch trips.
//
// Threads: every method takes the service's own lock, so one service runs
// one request at a time while other services run in parallel.
#ifndef LM_GATEWAY_ODBC_SERVICE_H_
#define LM_GATEWAY_ODBC_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/database.h"
#include "gateway/request_reader.h"
#include "gateway/statement_parts.h"

namespace lm::gateway {

// What SQLConnect answers besides the engine's name.
struct ConnectValues {
  int32_t connection_handle = 0;  // unique within the gateway process
  int32_t port_number = 0;        // the gateway's port
  std::string server_id;          // the gateway's name and version
};

class OdbcService {
 public:
  // database must outlive the service. values are what the login proved
  // (SQLConnect checks its credentials against them, hashing nothing).
  OdbcService(Database* database, ConnectValues values);
  ~OdbcService();
  OdbcService(const OdbcService&) = delete;
  OdbcService& operator=(const OdbcService&) = delete;

  // The reply documents of the methods; each reports every failure in its
  // values. Connect opens the data source only when refusal is empty: the
  // services have found the request's credentials to be the ones the login
  // verified (the password is not checked here); else refusal is the error.
  std::string Connect(const GatewayRequest& request,
                      const std::string& refusal);
  std::string Prepare(const GatewayRequest& request);
  std::string Execute(const GatewayRequest& request);
  std::string Fetch(const GatewayRequest& request);
  std::string Tables(const GatewayRequest& request);
  std::string Columns(const GatewayRequest& request);
  std::string Disconnect(const GatewayRequest& request);

  // Stops a running statement, drops the statements and closes the
  // connection, rolling back its open transaction (logout, shutdown).
  void Close();

 private:
  // A statement under one handle, with its fetch trips.
  struct Slot {
    std::unique_ptr<Statement> statement;
    bool fetching = false;   // the last run returned rows
    bool rows_done = false;  // every row has been read (or the rows failed)
    int64_t rows_read = 0;
    int32_t last_trip = 0;   // 0: no trip yet since the run
    std::string last_reply;  // the reply of last_trip, for a retry
    bool has_line = false;   // line holds a row that did not fit the last trip
    std::string line;
    bool has_deferred = false;  // an error that follows the rows already sent
    DatabaseError deferred;
  };

  std::string RunStatement(const GatewayRequest& request, bool execute);
  std::string Catalog(const GatewayRequest& request, bool columns);
  std::string NextTrip(Slot* slot);
  void CloseLocked();

  Database* database_;
  ConnectValues values_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;  // null until SQLConnect
  // connection_ for Interrupt from Close's thread, while mu_ is held by a
  // running statement; set and cleared under both locks.
  std::mutex live_mu_;
  Connection* live_ = nullptr;
  std::map<int32_t, Slot> slots_;           // by statement handle
  StatementParts parts_;                    // long statements, by handle
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_ODBC_SERVICE_H_
