// The methods of the ODBC service.
#include "gateway/odbc_service.h"

#include <pthread.h>

#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ascii_text.h"
#include "common/last_trip.h"
#include "common/row_pieces.h"
#include "gateway/method_replies.h"
#include "gateway/notice_rows.h"
#include "gateway/reply_writer.h"
#include "gateway/session_settings.h"
#include "gateway/sql_states.h"

namespace lm::gateway {
namespace {

constexpr std::string_view kDataSourceName = "DoZod Database";
constexpr size_t kMaxStatements = 1000;

std::string StatementError(int32_t code, std::string_view message) {
  return ErrorReply(ReplyKind::kStatement, code, message);
}

// An engine's error of a statement, with the line "position N" after its
// message where the engine places it, when both fit in the error_text
// record (500 bytes with its end).
std::string StatementError(const DatabaseError& error) {
  if (error.position <= 0) return StatementError(error.code, error.message);
  const std::string line = "\nposition " + std::to_string(error.position);
  if (error.message.size() + line.size() >= 500)
    return StatementError(error.code, error.message);
  return StatementError(error.code, error.message + line);
}

std::string FetchError(int32_t code, std::string_view message) {
  return ErrorReply(ReplyKind::kFetch, code, message);
}

// Reads a required text argument; false with *reply set when it is missing.
bool Need(const GatewayRequest& request, std::string_view name, ReplyKind kind,
          const std::string** value, std::string* reply) {
  *value = request.Find(name);
  if (*value) return true;
  *reply =
      ErrorReply(kind, kGatewayError,
                 "the request has no argument '" + std::string(name) + "'");
  return false;
}

bool NeedNumber(const GatewayRequest& request, std::string_view name,
                ReplyKind kind, int32_t* value, std::string* reply) {
  const std::string* text;
  if (!Need(request, name, kind, &text, reply)) return false;
  if (ParseInt32(*text, value)) return true;
  *reply =
      ErrorReply(kind, kGatewayError,
                 "argument '" + std::string(name) + "' is not a 32-bit number");
  return false;
}

// The display_column text: one line a column, whole lines only, as many as
// fit.
std::string DisplayColumns(const std::vector<ColumnDescription>& columns) {
  std::string text;
  for (const ColumnDescription& c : columns) {
    std::string line;
    rowtext::AppendRow(
        {rowtext::FieldValue::Text(c.name),
         rowtext::FieldValue::Text(c.type_name),
         rowtext::FieldValue::Text(std::to_string(c.sql_type)),
         rowtext::FieldValue::Text(std::to_string(c.column_size)),
         rowtext::FieldValue::Text(std::to_string(c.decimal_digits)),
         rowtext::FieldValue::Text(std::to_string(c.nullable))},
        &line);
    if (text.size() + line.size() > kDisplayColumnLimit) break;
    text += line;
  }
  return text;
}

// A successful statement's reply; notices (the engine's, one line each) go
// in error_text with VEP_error_code 0.
std::string StatementReply(bool returns_rows,
                           const std::vector<ColumnDescription>& columns,
                           int64_t tags, const std::string& notices = "") {
  return ReplyWriter()
      .Add("class_name", returns_rows ? "ResultSet" : "RowCount")
      .Add("no_of_columns",
           returns_rows ? static_cast<int64_t>(columns.size()) : 0)
      .Add("display_column",
           returns_rows ? DisplayColumns(columns) : std::string())
      .Add("VEP_error_code", 0)
      .Add("error_text", notices)
      .Add("no_of_tags", tags)
      .Finish();
}

const char kNotOpen[] =
    "the data source is not open on this ODBC service (SQLConnect first)";

// The handle a catalog call runs under: it names no statement, so any
// SQLCancel of the service stops it.
constexpr int32_t kAnyHandle = std::numeric_limits<int32_t>::min();

// The first count words of sql (runs of letters, after white space), in
// capitals: what tells a statement that ends a transaction.
std::vector<std::string> FirstWords(const std::string& sql, size_t count) {
  const auto is_letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::vector<std::string> words;
  std::string_view rest = sql;
  while (words.size() < count) {
    rest = TrimWhiteSpace(rest);
    size_t end = 0;
    while (end < rest.size() && is_letter(rest[end])) ++end;
    if (end == 0) break;
    words.push_back(AsciiUppercase(rest.substr(0, end)));
    rest.remove_prefix(end);
  }
  return words;
}

}  // namespace

class OdbcService::Request {
 public:
  explicit Request(OdbcService* service) : service_(service) {
    service_->waiting_.fetch_add(1);
    lock_ = std::unique_lock<std::mutex>(service_->mu_);
    service_->waiting_.fetch_sub(1);
  }
  // The read-ahead that gave way to this request, or that it asked for,
  // goes on after it: woken once the lock is free, so that it does not wake
  // only to wait for the lock.
  ~Request() {
    service_->EndRunning();
    const bool wake = service_->ahead_job_;
    lock_.unlock();
    if (wake) service_->ahead_cv_.notify_all();
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

 private:
  OdbcService* service_;
  std::unique_lock<std::mutex> lock_;
};

OdbcService::OdbcService(Database* database, ConnectValues values)
    : database_(database), values_(std::move(values)) {}

OdbcService::~OdbcService() {
  std::thread retired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    CloseLocked(&retired);
  }
  if (retired.joinable()) retired.join();
}

void OdbcService::StopRunning() {
  // A statement running now holds mu_ (a request's, or the read-ahead's):
  // stopping it first keeps a closing (SQLDisconnect, a client's shutdown,
  // an expiry) from waiting for its end. The connection stays stopped until
  // it is closed, so a request that takes mu_ before the closing does is
  // stopped as well.
  std::lock_guard<std::mutex> live(live_mu_);
  if (live_) live_->Interrupt();
}

void OdbcService::BeginRunning(int32_t handle) {
  std::lock_guard<std::mutex> live(live_mu_);
  // Under live_mu_, so that a cancel sent before this point stops nothing
  // of the request, and one sent after it finds the request running.
  connection_->BeginRequest();
  if (!running_) database_->BeginBusy();
  running_ = true;
  running_handle_ = handle;
}

bool OdbcService::RunningNow() {
  std::lock_guard<std::mutex> live(live_mu_);
  return running_;
}

void OdbcService::EndRunning() {
  std::lock_guard<std::mutex> live(live_mu_);
  if (running_) database_->EndBusy();
  running_ = false;
}

void OdbcService::Close() {
  StopRunning();
  std::thread retired;
  {
    Request lock(this);
    CloseLocked(&retired);
  }
  if (retired.joinable()) retired.join();
}

void OdbcService::CloseLocked(std::thread* retired) {
  // What was read ahead goes with the statements; the thread ends when it
  // next has the lock.
  ++ahead_generation_;
  ahead_job_ = false;
  ahead_cv_.notify_all();
  *retired = std::move(ahead_thread_);
  ahead_alive_ = false;
  // The closing's own commands (ending reads, the rollback) get a time of
  // their own.
  if (connection_) connection_->BeginRequest();
  slots_.clear();  // statements before their connection
  {
    std::lock_guard<std::mutex> live(live_mu_);
    live_ = nullptr;
  }
  parts_.Clear();
  connection_.reset();  // rolls back an open transaction
}

std::string OdbcService::Connect(const GatewayRequest& request,
                                 const std::string& refusal) {
  const ReplyKind kind = ReplyKind::kConnect;
  const std::string *user, *password, *group, *source;
  std::string reply;
  if (!Need(request, "orva_username", kind, &user, &reply) ||
      !Need(request, "orva_password", kind, &password, &reply) ||
      !Need(request, "orva_group", kind, &group, &reply) ||
      !Need(request, "data_source_name", kind, &source, &reply)) {
    return reply;
  }
  if (*source != kDataSourceName) {
    return ErrorReply(kind, kGatewayError,
                      "unknown data source '" + *source +
                          "': this gateway serves '" +
                          std::string(kDataSourceName) + "'");
  }
  if (!refusal.empty()) return ErrorReply(kind, kLoginRefused, refusal);
  Request lock(this);
  if (connection_) {
    return ErrorReply(kind, kGatewayError,
                      "the data source is already open on this ODBC service");
  }
  DatabaseError error;
  std::unique_ptr<Connection> connection = database_->Open(&error);
  if (!connection) {
    return ErrorReply(
        kind, error.code,
        "cannot open '" + std::string(kDataSourceName) + "': " + error.message);
  }
  connection_ = std::move(connection);
  {
    std::lock_guard<std::mutex> live(live_mu_);
    live_ = connection_.get();
  }
  // The login proved this user name with the password (refusal is empty):
  // its long statements count against the user's share.
  parts_.SetUser(*user);
  return ReplyWriter()
      .Add("env_handle", 1)
      .Add("connection_handle", values_.connection_handle)
      .Add("port_number", values_.port_number)
      .Add("server_id", values_.server_id)
      .Add("no_of_result_sets", 0)
      .Add("native_error_code", 0)
      .Add("error", "")
      .Add("information", connection_->engine())
      .Finish();
}

std::string OdbcService::Prepare(const GatewayRequest& request) {
  return RunStatement(request, false);
}

std::string OdbcService::Execute(const GatewayRequest& request) {
  return RunStatement(request, true);
}

std::string OdbcService::RunStatement(const GatewayRequest& request,
                                      bool execute) {
  const ReplyKind kind = ReplyKind::kStatement;
  const std::string* sql;
  int32_t handle;
  std::string reply;
  if (!Need(request, "sql_statement", kind, &sql, &reply) ||
      !NeedNumber(request, "statement_handle", kind, &handle, &reply)) {
    return reply;
  }
  Request lock(this);
  if (!connection_) {
    return StatementError(kGatewayError, WithSqlState(kStateNotOpen, kNotOpen));
  }
  std::string joined;  // a long statement comes in parts (statement_parts.h)
  switch (parts_.Take(handle, *sql, &joined, &reply)) {
    case PartOutcome::kKept:
    case PartOutcome::kRefused:
      return reply;
    case PartOutcome::kJoined:
      sql = &joined;
      break;
    case PartOutcome::kWhole:
      break;
  }
  if (IsSessionSetting(*sql)) {
    // Checked by SQLPrepare, applied by SQLExecute; nothing else runs.
    SessionSetting setting;
    DatabaseError error;
    if (!ReadSessionSetting(*sql, &setting, &error))
      return StatementError(error.code, error.message);
    if (execute) ApplySetting(setting);
    return StatementReply(false, {}, execute ? 0 : -1);
  }
  if (IsNoticesRequest(*sql)) return NoticesReply(handle, execute);
  last_notices_.clear();
  {
    DatabaseError error;
    if (!RenewLostConnection(&error) || !PassesLostTransaction(*sql, &error))
      return StatementError(error);
  }
  BeginRunning(handle);
  auto it = slots_.find(handle);
  if (it == slots_.end() && slots_.size() >= kMaxStatements) {
    return StatementError(
        kGatewayError,
        WithSqlState(kStateHandles,
                     "too many statement handles are open on this ODBC "
                     "service"));
  }
  // SQLPrepare always prepares afresh; SQLExecute keeps the statement
  // prepared under the handle when its text is the same.
  const bool reuse = execute && it != slots_.end() && it->second.statement &&
                     it->second.statement->sql() == *sql;
  if (!reuse) {
    if (it != slots_.end()) slots_.erase(it);
    DatabaseError error;
    std::unique_ptr<Statement> statement =
        execute ? connection_->PrepareToRun(*sql, &error)
                : connection_->Prepare(*sql, &error);
    if (!statement) return StatementError(error);
    it = slots_.emplace(handle, Slot{}).first;
    it->second.statement = std::move(statement);
  }
  // A new run (or a new statement) starts its trips afresh.
  Slot& slot = it->second;
  std::unique_ptr<Statement> kept = std::move(slot.statement);
  slot = Slot{};
  slot.statement = std::move(kept);
  slot.run = ++next_run_;
  Statement* statement = slot.statement.get();
  if (!execute) {
    const std::vector<ColumnDescription> columns = statement->Describe();
    return StatementReply(!columns.empty(), columns, -1, ReplyNotices());
  }
  ExecuteOutcome outcome;
  DatabaseError error;
  if (!statement->Execute(&outcome, &error)) return StatementError(error);
  if (!outcome.returns_rows) {
    return StatementReply(false, {}, outcome.rows_changed, ReplyNotices());
  }
  // The first trip is read now, so that a result whose rows all fit in it
  // is counted in the reply; the first SQLFetch is served from it, and the
  // read-ahead starts once a trip leaves rows unread.
  slot.fetching = true;
  const int64_t count = ReadFirstTrip(&slot);
  return StatementReply(true, outcome.columns, count, ReplyNotices());
}

std::string OdbcService::ReplyNotices() {
  last_notices_ = connection_->TakeWholeNotices();
  return connection_->TakeNotices();
}

std::string OdbcService::NoticesReply(int32_t handle, bool execute) {
  auto it = slots_.find(handle);
  if (it == slots_.end() && slots_.size() >= kMaxStatements) {
    return StatementError(
        kGatewayError,
        WithSqlState(kStateHandles,
                     "too many statement handles are open on this ODBC "
                     "service"));
  }
  Slot& slot = slots_[handle];
  slot = Slot{};
  slot.statement = NoticeRows(last_notices_);
  slot.run = ++next_run_;
  const std::vector<ColumnDescription> columns = slot.statement->Describe();
  if (!execute) return StatementReply(true, columns, -1);
  ExecuteOutcome outcome;
  DatabaseError error;
  slot.statement->Execute(&outcome, &error);
  slot.fetching = true;
  return StatementReply(true, columns, ReadFirstTrip(&slot));
}

int64_t OdbcService::ReadFirstTrip(Slot* slot) {
  NextTrip(slot, false, &slot->ahead);
  slot->has_ahead = true;
  const bool whole = slot->rows_done && !slot->has_line &&
                     !slot->has_deferred && !slot->rows_failed;
  return whole ? slot->rows_read : -1;
}

void OdbcService::ApplySetting(const SessionSetting& setting) {
  switch (setting.name) {
    case SessionSetting::Name::kOnError:
      statement_rollback_ = setting.statement_rollback;
      connection_->SetStatementRollback(setting.statement_rollback);
      break;
    case SessionSetting::Name::kLastTrip:
      mark_last_trip_ = setting.mark_last_trip;
      break;
    case SessionSetting::Name::kBinaryInPieces:
      base64_in_pieces_ = setting.base64_in_pieces;
      break;
  }
}

bool OdbcService::RenewLostConnection(DatabaseError* error) {
  if (!connection_->Lost()) return true;
  // Whatever ran on the lost connection ended with it: its statements go
  // (before their connection), and nothing of theirs is run again.
  if (connection_->InTransaction()) lost_transaction_ = true;
  slots_.clear();
  std::unique_ptr<Connection> renewed = database_->Open(error);
  if (!renewed) {
    // The engine's SQLSTATE stays in front: the client sees a connection
    // failure, and may try again.
    const std::string message = EnsureSqlState(error->message);
    error->message =
        message.substr(0, 6) + "the connection to '" +
        std::string(kDataSourceName) +
        "' was lost and cannot be made again now: " + message.substr(6);
    return false;
  }
  renewed->SetStatementRollback(statement_rollback_);
  {
    std::lock_guard<std::mutex> live(live_mu_);
    live_ = renewed.get();
    std::swap(connection_, renewed);
  }
  return true;  // the lost one closes here, outside live_mu_
}

bool OdbcService::PassesLostTransaction(const std::string& sql,
                                        DatabaseError* error) {
  if (!lost_transaction_) return true;
  const std::vector<std::string> words = FirstWords(sql, 2);
  const std::string first = words.empty() ? "" : words[0];
  const bool to_savepoint = words.size() > 1 && words[1] == "TO";
  if ((first == "ROLLBACK" || first == "ABORT") && !to_savepoint) {
    lost_transaction_ = false;
    return true;
  }
  if (first == "COMMIT" || first == "END") lost_transaction_ = false;
  *error = Refusal(
      "the connection to the database was lost during this session's "
      "transaction and has been made again: the transaction's work is lost "
      "(rolled back by the database; if the connection was lost during its "
      "COMMIT, whether it committed is unknown); " +
          std::string(lost_transaction_
                          ? "roll back, then run the transaction again"
                          : "this COMMIT committed nothing"),
      "08007");
  return false;
}

std::string OdbcService::Fetch(const GatewayRequest& request) {
  const ReplyKind kind = ReplyKind::kFetch;
  int32_t handle, trip;
  std::string reply;
  if (!NeedNumber(request, "statement_handle", kind, &handle, &reply) ||
      !NeedNumber(request, "trip_no", kind, &trip, &reply)) {
    return reply;
  }
  Request lock(this);
  if (!connection_) {
    return FetchError(kGatewayError, WithSqlState(kStateNotOpen, kNotOpen));
  }
  auto it = slots_.find(handle);
  if (it == slots_.end() || !it->second.fetching) {
    return FetchError(
        kGatewayError,
        WithSqlState(kStateNoCursor,
                     "statement handle " + std::to_string(handle) +
                         " has no rows to fetch (SQLExecute a query first)"));
  }
  Slot& slot = it->second;
  if (slot.last_trip > 0 && trip == slot.last_trip) return slot.last_reply;
  if (static_cast<int64_t>(trip) != static_cast<int64_t>(slot.last_trip) + 1) {
    return FetchError(
        kGatewayError,
        WithSqlState(
            kStateSequence,
            "trip " + std::to_string(trip) +
                " is out of order: the next trip is " +
                std::to_string(static_cast<int64_t>(slot.last_trip) + 1)));
  }
  if (slot.has_ahead) {
    slot.last_reply = std::move(slot.ahead);
    slot.has_ahead = false;
  } else {
    BeginRunning(handle);
    NextTrip(&slot, false, &slot.last_reply);
  }
  slot.last_trip = trip;
  ScheduleAhead(handle, slot);
  return slot.last_reply;
}

// Reads the next batch: whole rows, as many as fit in kInformationLimit
// bytes, or the next piece of a row longer than that (NextPiece). An
// error after some rows is kept for the next trip, so that every row read is
// delivered before it.
bool OdbcService::NextTrip(Slot* slot, bool give_way, std::string* reply) {
  const auto fail = [&](const DatabaseError& error) {
    slot->rows_done = true;
    slot->rows_failed = true;
    slot->has_line = false;
    slot->statement->CloseRows();
    slot->batch.clear();
    slot->batch_rows = 0;
    *reply = FetchReply("", 0, error.code, error.message);
    return true;
  };
  for (;;) {
    if (give_way && waiting_.load() > 0) return false;
    if (!slot->has_line) {
      if (slot->has_deferred) {
        if (slot->batch_rows > 0) break;
        slot->has_deferred = false;
        return fail(slot->deferred);
      }
      if (slot->rows_done) break;
      slot->line.clear();
      DatabaseError error;
      const StepResult step = ReadLine(slot, &error);
      if (step == StepResult::kEnd) {
        slot->rows_done = true;
        slot->statement->CloseRows();
        break;
      }
      if (step == StepResult::kError) {
        slot->has_deferred = true;
        slot->deferred = error;
        continue;
      }
      ++slot->rows_read;
      slot->has_line = true;
    }
    if (slot->line.size() > kInformationLimit) {
      // A row longer than a trip goes alone, in pieces, after the rows
      // before it.
      if (slot->batch_rows > 0) break;
      NextPiece(slot, reply);
      return true;
    }
    if (slot->batch.size() + slot->line.size() > kInformationLimit) break;
    slot->batch += slot->line;
    ++slot->batch_rows;
    slot->has_line = false;
  }
  // Rows with nothing after them (every row read, none held back, no error
  // to follow) are the result's last trip: with last_trip=marked it says so,
  // and the client need not ask for the empty trip after it.
  const bool last = mark_last_trip_ && slot->batch_rows > 0 &&
                    slot->rows_done && !slot->has_line && !slot->has_deferred;
  *reply = FetchReply(slot->batch, slot->batch_rows, 0,
                      last ? rowtext::kLastTripMark : std::string_view());
  slot->batch.clear();
  slot->batch_rows = 0;
  return true;
}

// The next row's line into slot->line. A session that asked for base64 in
// pieces gets a row's binary values in base64 where its line is longer than
// a trip that way too (so that it comes in pieces); every other row as ever.
StepResult OdbcService::ReadLine(Slot* slot, DatabaseError* error) {
  slot->line_form = rowtext::BinaryForm::kHex;
  if (!base64_in_pieces_)
    return slot->statement->NextRowText(&slot->line, error);
  bool base64 = false;
  const StepResult step = slot->statement->NextRowTextBase64Over(
      kInformationLimit, &slot->line, &base64, error);
  if (base64) slot->line_form = rowtext::BinaryForm::kBase64;
  return step;
}

// The trip of the next piece of slot->line (common/row_pieces.h): no whole
// row, the gateway's code, and an error that a client which does not join
// pieces reports, as it reported such a row before pieces.
void OdbcService::NextPiece(Slot* slot, std::string* reply) {
  const size_t room = rowtext::PieceRoom(kInformationLimit);
  const std::string& line = slot->line;
  if (slot->piece_number == 0) {
    slot->piece_count = rowtext::PieceCount(line, room);
    slot->piece_begin = 0;
  }
  const size_t end = rowtext::PieceEnd(line, slot->piece_begin, room);
  ++slot->piece_number;
  std::string information;
  rowtext::AppendPiece(
      std::string_view(line).substr(slot->piece_begin, end - slot->piece_begin),
      slot->piece_number, slot->piece_count, line.size(), &information,
      slot->line_form);
  *reply = FetchReply(
      information, 0, kGatewayError,
      WithSqlState(kStateTooLarge,
                   "row " + std::to_string(slot->rows_read) + " is " +
                       std::to_string(line.size()) +
                       " bytes long, more than the 25000 bytes one trip "
                       "carries: it comes in pieces (piece " +
                       std::to_string(slot->piece_number) + " of " +
                       std::to_string(slot->piece_count) + ")"));
  slot->piece_begin = end;
  if (slot->piece_number == slot->piece_count) {
    // The row is out: its room goes back, as a long row's may be large.
    slot->has_line = false;
    std::string().swap(slot->line);
    slot->piece_number = 0;
    slot->piece_count = 0;
    slot->piece_begin = 0;
  }
}

void OdbcService::ScheduleAhead(int32_t handle, const Slot& slot) {
  if (!database_->read_ahead() || slot.has_ahead) return;
  // With the processors taken by the other clients' work, the trip is read
  // when asked for, on the request's thread.
  if (!database_->RoomToReadAhead(RunningNow())) return;
  // When every row has been read and nothing is pending, the next trip is
  // the empty one, which needs no engine.
  if (slot.rows_done && !slot.has_line && !slot.has_deferred) return;
  if (ahead_thread_.joinable() && !ahead_alive_) {
    // It left its loop, idle, and gave mu_ back on its way out.
    ahead_thread_.join();
  }
  if (!ahead_thread_.joinable()) {
    try {
      ahead_thread_ =
          std::thread(&OdbcService::AheadLoop, this, ahead_generation_);
      ahead_alive_ = true;
    } catch (const std::system_error&) {
      return;  // no thread now: the trip is read when asked for
    }
  }
  ahead_handle_ = handle;
  ahead_run_ = slot.run;
  ahead_job_ = true;  // the request's end wakes the thread
}

void OdbcService::AheadLoop(uint64_t generation) {
  // A service whose client reads nothing for a while holds no thread: the
  // loop ends when no trip is wanted for kAheadIdle, and the next one
  // wanted starts a thread again.
  constexpr auto kAheadIdle = std::chrono::seconds(2);
  pthread_setname_np(pthread_self(), "read-ahead");
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const bool woken = ahead_cv_.wait_for(lock, kAheadIdle, [&] {
      return ahead_generation_ != generation ||
             (ahead_job_ && waiting_.load() == 0);
    });
    // A closing retired this thread (and joins it): a newer one may run.
    if (ahead_generation_ != generation) return;
    if (!woken && !ahead_job_) {
      ahead_alive_ = false;
      return;
    }
    if (!woken) continue;  // a job waits for a request to finish
    ahead_job_ = false;
    RunAhead();
    EndRunning();
  }
}

// The trip wanted, when its slot is still in the run it was asked for and
// has not been read ahead yet.
void OdbcService::RunAhead() {
  if (!connection_) return;
  auto it = slots_.find(ahead_handle_);
  if (it == slots_.end()) return;
  Slot& slot = it->second;
  if (slot.run != ahead_run_ || !slot.fetching || slot.has_ahead) return;
  BeginRunning(ahead_handle_);
  std::string reply;
  const bool built = NextTrip(&slot, true, &reply);
  if (!built) {
    ahead_job_ = true;  // gave way: goes on after the waiting request
    return;
  }
  slot.ahead = std::move(reply);
  slot.has_ahead = true;
}

std::string OdbcService::Tables(const GatewayRequest& request) {
  return Catalog(request, false);
}

std::string OdbcService::Columns(const GatewayRequest& request) {
  return Catalog(request, true);
}

std::string OdbcService::Catalog(const GatewayRequest& request, bool columns) {
  const ReplyKind kind = ReplyKind::kFetch;
  const std::string *table_pattern, *column_pattern = nullptr;
  std::string reply;
  if (!Need(request, "table_pattern", kind, &table_pattern, &reply))
    return reply;
  if (columns &&
      !Need(request, "column_pattern", kind, &column_pattern, &reply)) {
    return reply;
  }
  Request lock(this);
  if (!connection_) {
    return FetchError(kGatewayError, WithSqlState(kStateNotOpen, kNotOpen));
  }
  {
    DatabaseError error;
    if (!RenewLostConnection(&error))
      return FetchError(error.code, error.message);
  }
  BeginRunning(kAnyHandle);
  std::vector<rowtext::ValueRow> rows;
  DatabaseError error;
  const bool ok = columns ? connection_->Columns(*table_pattern,
                                                 *column_pattern, &rows, &error)
                          : connection_->Tables(*table_pattern, &rows, &error);
  if (!ok) return FetchError(error.code, error.message);
  std::string batch;
  size_t count = 0;
  for (const rowtext::ValueRow& row : rows) {
    std::string line;
    rowtext::AppendRow(row, &line);
    if (batch.size() + line.size() > kInformationLimit) break;
    batch += line;
    ++count;
  }
  if (count < rows.size()) {
    return FetchReply(
        batch, static_cast<int32_t>(count), 1,
        WithSqlState(kStateWarning, "only " + std::to_string(count) + " of " +
                                        std::to_string(rows.size()) +
                                        " rows fit in one reply; narrow the "
                                        "pattern"));
  }
  return FetchReply(batch, static_cast<int32_t>(count), 0, "");
}

std::string OdbcService::Disconnect(const GatewayRequest& request) {
  const ReplyKind kind = ReplyKind::kStatus;
  int32_t handle, port;
  std::string reply;
  if (!NeedNumber(request, "statement_handle", kind, &handle, &reply) ||
      !NeedNumber(request, "port_number", kind, &port, &reply)) {
    return reply;
  }
  StopRunning();
  std::thread retired;
  {
    Request lock(this);
    if (!connection_) return ErrorReply(kind, kGatewayError, kNotOpen);
    CloseLocked(&retired);
  }
  if (retired.joinable()) retired.join();
  return StatusReply();
}

std::string OdbcService::Cancel(const GatewayRequest& request) {
  const ReplyKind kind = ReplyKind::kStatus;
  int32_t handle, port;
  std::string reply;
  if (!NeedNumber(request, "statement_handle", kind, &handle, &reply) ||
      !NeedNumber(request, "port_number", kind, &port, &reply)) {
    return reply;
  }
  // Not mu_, which the running request holds: live_mu_ alone, as the
  // closings take it to stop a statement.
  std::lock_guard<std::mutex> live(live_mu_);
  if (!live_) return ErrorReply(kind, kGatewayError, kNotOpen);
  if (running_ && (running_handle_ == handle || running_handle_ == kAnyHandle))
    live_->CancelRequest();
  return StatusReply();
}

}  // namespace lm::gateway
