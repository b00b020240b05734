// One remote ODBC service (`KOLTOdbcService`): its own connection to the
// data source, opened by SQLConnect, and its statements keyed by the
// caller's statement handle, each with the state of its fetch trips.
//
// Threads: every method takes the service's own lock, so one service runs
// one request at a time while other services run in parallel. SQLDisconnect
// and Close first stop the statement that runs under the lock (from another
// thread of the same client, or the read-ahead), so that a closing never
// waits for a statement's end. SQLCancel, from another thread of the
// client, stops the request that runs for its statement handle (or a
// catalog call, which names none) without taking the lock, and the service
// serves on.
//
// Read-ahead (Database::read_ahead): after a trip that leaves rows of a
// result unread, the service's read-ahead thread reads the next trip of that
// result under the same lock, while the client reads the last one; the next
// SQLFetch of the statement is then answered with it. Only the rows of the
// current result are read (nothing is run), at most one trip ahead, and the
// trip is built exactly as SQLFetch builds it, errors included, so that the
// replies are the same with read-ahead and without. The first trip of a run
// is read by its SQLFetch on the request's own thread, so that a result of
// one trip never involves the read-ahead thread. The read-ahead gives way
// between two rows to any request of its service that waits for the lock,
// keeping what it has read for the trip; a new run or a new statement under
// the handle drops what was read ahead, and closing ends the thread. A row
// that is slow to come is not cut short for a waiting request, but
// SQLDisconnect and Close stop it, as they stop any running statement.
// A trip is read ahead only while fewer than max_busy_for_read_ahead other
// requests and read-aheads of the gateway work on the database: when the
// clients' own requests take the processors, a thread more per client adds
// the hand-over between two threads to every trip and overlaps nothing.
#ifndef LM_GATEWAY_ODBC_SERVICE_H_
#define LM_GATEWAY_ODBC_SERVICE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/row_pieces.h"
#include "gateway/database.h"
#include "gateway/request_reader.h"
#include "gateway/session_settings.h"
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
  // Stops a running statement and closes the connection, as Close does;
  // the service can connect again.
  std::string Disconnect(const GatewayRequest& request);
  // Stops the request that runs now for the statement handle, if any (its
  // reply is the engine's cancel error); a success that does nothing when
  // none runs. Never waits for the service's lock.
  std::string Cancel(const GatewayRequest& request);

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
    // A line longer than a trip, going out in pieces: the pieces sent so
    // far (0: none yet), their count, where the next one begins.
    rowtext::BinaryForm line_form = rowtext::BinaryForm::kHex;  // of line
    int32_t piece_number = 0;
    int32_t piece_count = 0;
    size_t piece_begin = 0;
    bool has_deferred = false;  // an error that follows the rows already sent
    DatabaseError deferred;
    std::string batch;  // the rows of the trip being built
    int32_t batch_rows = 0;
    uint64_t run = 0;        // which run of the service's statements
    bool has_ahead = false;  // ahead is the reply of trip last_trip + 1
    std::string ahead;
    bool rows_failed = false;  // the rows ended in an error
  };

  // The service's lock, taken for a request: counted while it waits, so
  // that the read-ahead gives way.
  class Request;

  // Interrupts the statement running on the connection, if any; the
  // connection is to be closed next.
  void StopRunning();
  // Under mu_: the request (or the read-ahead) begins its engine work for
  // handle (kAnyHandle: a catalog call), which SQLCancel may now stop; its
  // time starts (Connection::BeginRequest). EndRunning when mu_ goes.
  void BeginRunning(int32_t handle);
  void EndRunning();
  // Whether a request or the read-ahead of this service runs on the engine
  // now (counted among the database's busy ones).
  bool RunningNow();
  // Under mu_, before a request's engine work: when the connection to the
  // engine was lost (Connection::Lost), drops the statements with it and
  // opens a new one with the session's settings. False with *error when the
  // request cannot run: no new connection could be opened (the next request
  // tries again; the engine's reason). A lost connection that held a
  // transaction leaves lost_transaction_ set.
  bool RenewLostConnection(DatabaseError* error);
  // While lost_transaction_: false with *error (08007) for every statement
  // but the one that ends the transaction: ROLLBACK runs and clears it;
  // COMMIT is refused and clears it. The client is told that its
  // transaction's work went with the connection, never that it committed.
  bool PassesLostTransaction(const std::string& sql, DatabaseError* error);
  // Under mu_: a session setting that SQLExecute applies.
  void ApplySetting(const SessionSetting& setting);
  std::string RunStatement(const GatewayRequest& request, bool execute);
  std::string Catalog(const GatewayRequest& request, bool columns);
  // Builds the next trip of slot into *reply. With give_way (the
  // read-ahead), stops between two rows when a request waits for the lock,
  // keeping the rows read in the slot, and returns false.
  bool NextTrip(Slot* slot, bool give_way, std::string* reply);
  // Builds the trip of the next piece of slot's line, longer than a trip.
  void NextPiece(Slot* slot, std::string* reply);
  StepResult ReadLine(Slot* slot, DatabaseError* error);
  // Under mu_, at SQLExecute: reads trip 1 into the slot's ahead, and gives
  // the result's row count when that trip holds every row, else -1.
  int64_t ReadFirstTrip(Slot* slot);
  // Under mu_: the notices for a statement's reply (the cut text of its
  // error_text), their whole lines kept for `@@DOZOD-NOTICES`.
  std::string ReplyNotices();
  // Under mu_: the reply to `@@DOZOD-NOTICES` under handle: a result of
  // the whole notices of the service's last statement (notice_rows.h).
  std::string NoticesReply(int32_t handle, bool execute);
  // After a reply of slot, under a Request (whose end wakes the thread):
  // has its next trip read ahead when rows remain and the database has room
  // for another busy one (Database::RoomToReadAhead).
  void ScheduleAhead(int32_t handle, const Slot& slot);
  void AheadLoop(uint64_t generation);
  void RunAhead();
  // Drops the statements and the connection; the read-ahead thread is told
  // to end and handed to *retired, to be joined once mu_ is released.
  void CloseLocked(std::thread* retired);

  Database* database_;
  ConnectValues values_;
  std::mutex mu_;
  std::unique_ptr<Connection> connection_;  // null until SQLConnect
  // connection_ for StopRunning from a closing's thread, while mu_ is held
  // by a running statement; set and cleared under both locks.
  std::mutex live_mu_;
  Connection* live_ = nullptr;
  // Under live_mu_: the handle whose request runs on connection_ now.
  bool running_ = false;
  int32_t running_handle_ = 0;
  std::map<int32_t, Slot> slots_;  // by statement handle
  // The whole notices of the last SQLPrepare or SQLExecute, for
  // `@@DOZOD-NOTICES`.
  std::vector<std::string> last_notices_;
  StatementParts parts_;  // long statements, by handle
  uint64_t next_run_ = 0;
  // The session's on_error setting, given again to a renewed connection.
  bool statement_rollback_ = true;
  // The session's last_trip setting: the trip that ends a result's rows
  // carries the mark (common/last_trip.h).
  bool mark_last_trip_ = false;
  bool base64_in_pieces_ = false;  // binary_in_pieces=base64
  // A lost connection took an open transaction with it, and the client has
  // not ended that transaction yet (PassesLostTransaction).
  bool lost_transaction_ = false;

  // Read-ahead, under mu_ but for waiting_.
  std::atomic<int> waiting_{0};  // requests waiting for mu_
  std::condition_variable ahead_cv_;
  std::thread ahead_thread_;
  uint64_t ahead_generation_ = 0;  // a thread runs while its own is current
  bool ahead_job_ = false;         // a trip to read ahead is wanted
  bool ahead_alive_ = false;       // the thread has not left its loop
  int32_t ahead_handle_ = 0;       // of the slot, in its run ahead_run_
  uint64_t ahead_run_ = 0;
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_ODBC_SERVICE_H_
