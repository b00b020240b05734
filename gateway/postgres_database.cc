// PostgreSQL connections, statements and catalog queries.
#include "gateway/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "common/ascii_text.h"
#include "gateway/sql_states.h"
#include "gateway/sql_types.h"

namespace lm::gateway {
namespace {

// Class 08, connection exception: libpq's own failures carry no SQLSTATE.
constexpr const char kConnectionFailure[] = "08006";

// The numeric code of an SQLSTATE: its class (the first two characters) as
// a decimal number, or 99 when the class holds a letter.
int32_t CodeOf(const std::string& sqlstate) {
  if (sqlstate.size() >= 2 &&
      std::isdigit(static_cast<unsigned char>(sqlstate[0])) &&
      std::isdigit(static_cast<unsigned char>(sqlstate[1]))) {
    const int32_t code = (sqlstate[0] - '0') * 10 + (sqlstate[1] - '0');
    return code == 0 ? 99 : code;
  }
  return 99;
}

std::string FirstLine(const char* text) {
  std::string line = text ? text : "";
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  return line;
}

// The error of a failed result (or of the connection when there is none):
// "SQLSTATE message".
DatabaseError ErrorOf(PGconn* conn, const PGresult* result) {
  const char* state =
      result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary =
      result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* position =
      result ? PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION) : nullptr;
  const std::string sqlstate = state ? state : kConnectionFailure;
  const std::string message =
      primary ? std::string(primary) : FirstLine(PQerrorMessage(conn));
  DatabaseError error{CodeOf(sqlstate), sqlstate + " " + message};
  if (position) error.position = std::atoi(position);
  return error;
}

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Type OIDs of the built-in types the gateway describes.
enum Oid : unsigned {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kUnknown = 705,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kTimeTz = 1266,
  kNumeric = 1700,
  kUuid = 2950,
};

// The SQL name of a built-in type, as format_type and information_schema
// spell it; empty for others.
const char* BuiltinTypeName(unsigned oid) {
  switch (oid) {
    case kBool:
      return "boolean";
    case kBytea:
      return "bytea";
    case kChar:
      return "\"char\"";
    case kName:
      return "name";
    case kInt8:
      return "bigint";
    case kInt2:
      return "smallint";
    case kInt4:
      return "integer";
    case kText:
      return "text";
    case kOid:
      return "oid";
    case kFloat4:
      return "real";
    case kFloat8:
      return "double precision";
    case kUnknown:
      return "text";
    case kMoney:
      return "money";
    case kBpchar:
      return "character";
    case kVarchar:
      return "character varying";
    case kDate:
      return "date";
    case kTime:
      return "time without time zone";
    case kTimeTz:
      return "time with time zone";
    case kTimestamp:
      return "timestamp without time zone";
    case kTimestampTz:
      return "timestamp with time zone";
    case kNumeric:
      return "numeric";
    case kUuid:
      return "uuid";
    default:
      return "";
  }
}

// The ODBC type of a PostgreSQL type named as format_type names it. length
// is a character type's length or a numeric's precision, scale a numeric's
// scale or a time's or timestamp's fractional digits (-1: none declared).
SqlType TypeOfPostgres(const std::string& name, int32_t length, int32_t scale) {
  if (name == "boolean") return MakeSqlType(kSqlBit);
  if (name == "bigint" || name == "oid") return MakeSqlType(kSqlBigInt);
  if (name == "integer" || name == "smallint") return MakeSqlType(kSqlInteger);
  if (name == "real" || name == "double precision")
    return MakeSqlType(kSqlDouble);
  if (name == "numeric") return MakeSqlType(kSqlNumeric, length, scale);
  // A 64-bit count of cents, described as a FLOAT as ODBC clients of
  // PostgreSQL know it; its value is written as a plain decimal (the
  // session's lc_monetary is C), so that it comes exact as text.
  if (name == "money") return MakeSqlType(kSqlFloat);
  if (name == "character varying") {
    return length > 0 ? MakeSqlType(kSqlVarChar, length)
                      : MakeSqlType(kSqlLongVarChar);
  }
  if (name == "character") {  // its values keep their padding
    return length > 0 ? MakeSqlType(kSqlChar, length)
                      : MakeSqlType(kSqlLongVarChar);
  }
  if (name == "uuid") return MakeSqlType(kSqlGuid);
  if (name == "name") return MakeSqlType(kSqlVarChar, 63);
  if (name == "\"char\"") return MakeSqlType(kSqlVarChar, 1);
  if (name == "bytea") return MakeSqlType(kSqlVarBinary);
  if (name == "date") return MakeSqlType(kSqlTypeDate);
  if (name.rfind("timestamp", 0) == 0) {
    return MakeSqlType(kSqlTypeTimestamp, -1, scale >= 0 ? scale : 6);
  }
  // With or without its zone (a timetz value keeps its offset in the text).
  if (name.rfind("time ", 0) == 0) {
    return MakeSqlType(kSqlTypeTime, -1, scale >= 0 ? scale : 6);
  }
  // text, and every other type in its text form.
  return MakeSqlType(kSqlLongVarChar);
}

// Length and scale of a result column from its type modifier.
void ReadModifier(unsigned oid, int modifier, int32_t* length, int32_t* scale) {
  *length = -1;
  *scale = -1;
  if (modifier < 0) return;
  switch (oid) {
    case kBpchar:
    case kVarchar:
      if (modifier >= 4) *length = modifier - 4;
      break;
    case kNumeric:
      if (modifier >= 4) {
        *length = ((modifier - 4) >> 16) & 0xffff;
        *scale = (modifier - 4) & 0xffff;
      }
      break;
    case kTime:
    case kTimeTz:
    case kTimestamp:
    case kTimestampTz:
      *scale = modifier;
      break;
    default:
      break;
  }
}

// The decimal of a money value in the text lc_monetary C gives it
// ("-$1,234.50", "$0.07"): its digits with the point, signed; the currency
// symbol and the group separators go. (Any other sign of a negative amount a
// locale may use, a parenthesis, counts as the minus.)
std::string PlainMoney(const std::string& text) {
  std::string digits;
  bool negative = false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      digits += c;
    } else if (c == '-' || c == '(') {
      negative = true;
    }
  }
  return negative ? "-" + digits : digits;
}

rowtext::FieldValue NullableText(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return rowtext::FieldValue::Null();
  return rowtext::FieldValue::Text(std::string(
      PQgetvalue(result, row, column), PQgetlength(result, row, column)));
}

// The first row of result as a row of the row text; false with *error, and
// nothing copied, when a value or the row is larger than the limits.
bool ReadRow(const PGresult* result, const DatabaseConfig& config,
             rowtext::ValueRow* row, DatabaseError* error) {
  const int count = PQnfields(result);
  const auto size_of = [result](int i) -> int64_t {
    return PQgetisnull(result, 0, i) ? 0 : PQgetlength(result, 0, i);
  };
  if (!RowWithinLimits(count, size_of, config, error)) return false;
  row->clear();
  row->reserve(count);
  for (int i = 0; i < count; ++i) {
    rowtext::FieldValue value = NullableText(result, 0, i);
    // Booleans as 1 and 0, as SQLite holds them; money as a plain decimal.
    if (!value.is_null && PQftype(result, i) == kBool) {
      value.text = value.text == "t" ? "1" : "0";
    } else if (!value.is_null && PQftype(result, i) == kMoney) {
      value.text = PlainMoney(value.text);
    }
    row->push_back(std::move(value));
  }
  return true;
}

// True when sql begins (after blanks and opening parentheses) with SELECT,
// VALUES or TABLE: a query whose unread rest may be cancelled without undoing
// anything a client was told had happened. (WITH may hold an INSERT.)
bool IsPlainQuery(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() &&
         (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) {
    ++i;
  }
  size_t end = i;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
    ++end;
  const std::string word = AsciiUppercase(sql.substr(i, end - i));
  return word == "SELECT" || word == "VALUES" || word == "TABLE";
}

// The first word of sql (after blanks, opening parentheses and comments),
// in capitals, and with next the word after it.
std::string WordAt(const std::string& sql, size_t* at) {
  size_t i = *at;
  for (;;) {
    while (
        i < sql.size() &&
        (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) {
      ++i;
    }
    if (sql.compare(i, 2, "--") == 0) {
      const size_t end = sql.find('\n', i);
      i = end == std::string::npos ? sql.size() : end + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  size_t end = i;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
    ++end;
  *at = end;
  return AsciiUppercase(sql.substr(i, end - i));
}

// True for the statements that end a transaction or manage its savepoints,
// which run without the gateway's savepoint around them: inside it, COMMIT
// and ROLLBACK would end the transaction under it, and a client's own
// SAVEPOINT would be released with it.
bool IsTransactionControl(const std::string& sql) {
  size_t at = 0;
  const std::string word = WordAt(sql, &at);
  if (word == "PREPARE") return WordAt(sql, &at) == "TRANSACTION";
  return word == "BEGIN" || word == "START" || word == "COMMIT" ||
         word == "END" || word == "ROLLBACK" || word == "ABORT" ||
         word == "SAVEPOINT" || word == "RELEASE";
}

// A notice as a line of a statement reply: its SQLSTATE when that is a
// warning's (class 01), else 01000, then its severity and message as psql
// shows them ("01000 INFO:  hello"); no newline inside.
std::string NoticeLine(const PGresult* notice) {
  const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
  const char* severity =
      PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  std::string line =
      state && std::string(state).size() == 5 && std::string(state, 2) == "01"
          ? state
          : kStateWarning;
  line += ' ';
  line += severity ? severity : "NOTICE";
  line += ":  ";
  for (const char* c = primary ? primary : ""; *c; ++c) {
    line += (*c == '\n' || *c == '\r') ? ' ' : *c;
  }
  return line;
}

// The first notice of a request cut to `room` bytes (its newline among
// them) when it does not fit whole, at the start of a UTF-8 character, so
// that a client learns of a notice however long its message; a later one
// that does not fit is left out with all after it.
std::string CutNoticeLine(std::string line, size_t room) {
  if (line.size() + 1 <= room) return line + "\n";
  size_t end = room - 1;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) {
    --end;
  }
  line.resize(end);
  return line + "\n";
}

class PostgresConnection;

// A run's rows stream from the server one at a time (libpq's single-row
// mode): the gateway holds the row the next trip needs, not the result.
// While they stream the connection is busy; when another command needs it,
// the rest of the rows is read into held_ (at most max_held_bytes).
class PostgresStatement : public Statement {
 public:
  PostgresStatement(PostgresConnection* connection, std::string name,
                    std::string sql, Result description)
      : connection_(connection),
        name_(std::move(name)),
        sql_(std::move(sql)),
        description_(std::move(description)) {}
  ~PostgresStatement() override;

  const std::string& sql() const override { return sql_; }
  std::vector<ColumnDescription> Describe() override;
  bool Execute(ExecuteOutcome* outcome, DatabaseError* error) override;
  StepResult NextRow(rowtext::ValueRow* row, DatabaseError* error) override;
  void CloseRows() override;

  // Reads the rest of the streaming rows into held_ (the connection is
  // needed for another command).
  void Park();

 private:
  // Reads the next row of the stream into *row (kEnd after the last).
  StepResult ReadStream(rowtext::ValueRow* row, DatabaseError* error);
  // Ends the stream, if any: cancelled, or read to its end and dropped.
  void EndStream();

  PostgresConnection* connection_;
  std::string name_;  // the server-side prepared statement
  std::string sql_;
  Result description_;      // PQdescribePrepared's result
  bool streaming_ = false;  // rows of the last run are still on the wire
  // A plain query outside a transaction block: its unread rest is cancelled.
  bool cancel_on_close_ = false;
  Result first_;                        // the first row, read by Execute
  std::deque<rowtext::ValueRow> held_;  // rows read ahead by Park
  bool has_held_error_ = false;         // the error that follows held_
  DatabaseError held_error_;
};

class PostgresConnection : public Connection {
 public:
  // How long a command of a closing connection is waited for before its
  // cancel is sent again.
  static constexpr int kCancelRepeatMs = 100;

  PostgresConnection(PGconn* conn, const DatabaseConfig& config)
      : conn_(conn), config_(config), cancel_(PQgetCancel(conn)) {}
  ~PostgresConnection() override {
    // Statements are gone by now; roll back what is open, then close.
    if (conn_ && PQstatus(conn_) == CONNECTION_OK &&
        PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      BeginRequest();
      Result ignored(Exec([&] { return PQsendQuery(conn_, "ROLLBACK"); }));
    }
    if (cancel_) PQfreeCancel(cancel_);
    PQfinish(conn_);
  }

  PGconn* conn() const { return conn_; }
  void set_temp_limit_set(bool set) { temp_limit_set_ = set; }

  void SetStatementRollback(bool on) override { statement_rollback_ = on; }

  // libpq's notice receiver: the notices of the request, whole lines as
  // many as fit in kNoticeBytes (the first cut to fit when it alone does
  // not).
  static void OnNotice(void* self, const PGresult* notice) {
    auto* connection = static_cast<PostgresConnection*>(self);
    connection->KeepWhole(NoticeLine(notice));
    if (connection->notices_full_) return;
    std::string line = NoticeLine(notice) + "\n";
    if (connection->notices_.empty()) {
      line = CutNoticeLine(NoticeLine(notice), kNoticeBytes);
    }
    if (connection->notices_.size() + line.size() > kNoticeBytes) {
      connection->notices_full_ = true;
      return;
    }
    connection->notices_ += line;
  }

  std::string TakeNotices() override {
    std::string notices = std::move(notices_);
    notices_.clear();
    notices_full_ = false;
    whole_notices_.clear();
    whole_bytes_ = 0;
    return notices;
  }

  std::vector<std::string> TakeWholeNotices() override {
    std::vector<std::string> whole = std::move(whole_notices_);
    whole_notices_.clear();
    whole_bytes_ = 0;
    return whole;
  }

  // A notice's line kept whole while the request's stay within
  // kWholeNoticeBytes; the first that does not fit ends them.
  void KeepWhole(std::string line) {
    if (whole_bytes_ > kWholeNoticeBytes) return;
    whole_bytes_ += line.size() + 1;
    if (whole_bytes_ > kWholeNoticeBytes) return;
    whole_notices_.push_back(std::move(line));
  }

  // Whether a client's command runs under a savepoint of its own: inside a
  // transaction block that has not failed, unless the client asked for
  // on_error=transaction.
  bool Protects() const {
    return statement_rollback_ && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  }

  // Begins the pipeline of a client's command (libpq's pipeline mode): the
  // command's sends come next, then SendPipelineEnd. With protect, the
  // savepoint goes first and the release after the command, all in one
  // round trip.
  bool BeginPipeline(bool protect) {
    if (!PQenterPipelineMode(conn_)) return false;
    piped_ = true;
    protected_ = protect;
    return !protect || SendInPipeline("SAVEPOINT dozod_statement");
  }

  // After the command's own sends: the release and the sync go, and the
  // savepoint's results are read, so that the next result is the command's.
  bool SendPipelineEnd() {
    if (protected_ && !SendInPipeline("RELEASE SAVEPOINT dozod_statement"))
      return false;
    if (!PQpipelineSync(conn_)) return false;
    CommandSent();
    if (protected_) {
      while (Result(Next())) {  // the savepoint's result, then its end
      }
    }
    return true;
  }

  // After the command's own results: reads the release's and the sync's,
  // leaves pipeline mode, and when the command failed (the transaction is
  // aborted) rolls back to the savepoint, so that the transaction goes on
  // without it. Harmless when no pipeline is open.
  void EndPipeline() {
    if (!piped_) return;
    piped_ = false;
    int empty = 0;
    while (empty < 2 && PQstatus(conn_) == CONNECTION_OK) {
      Result result = Next();
      if (!result) {
        ++empty;
        continue;
      }
      empty = 0;
      if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
    }
    while (!PQexitPipelineMode(conn_) && PQstatus(conn_) == CONNECTION_OK) {
      if (!Result(Next()) && !PQisBusy(conn_) && !PQexitPipelineMode(conn_))
        break;
    }
    if (protected_ && PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      Result ignored(Exec([&] {
        return PQsendQuery(conn_,
                           "ROLLBACK TO SAVEPOINT dozod_statement;"
                           " RELEASE SAVEPOINT dozod_statement");
      }));
    }
    protected_ = false;
  }

  // Runs the commands that sends send (each a PQsend* call) in one pipeline,
  // under a savepoint when protect; the result of each (the first failed
  // one of a command, else its last).
  std::vector<Result> RunPipeline(
      bool protect, const std::vector<std::function<int()>>& sends) {
    std::vector<Result> results;
    bool sent = BeginPipeline(protect);
    for (const auto& send : sends) sent = sent && send();
    sent = sent && SendPipelineEnd();
    for (size_t i = 0; sent && i < sends.size(); ++i) {
      Result kept;
      for (Result result = Next(); result; result = Next()) {
        if (kept && (PQresultStatus(kept.get()) == PGRES_FATAL_ERROR)) continue;
        kept = std::move(result);
      }
      results.push_back(std::move(kept));
    }
    EndPipeline();
    results.resize(sends.size());
    return results;
  }
  const DatabaseConfig& config() const { return config_; }

  void BeginRequest() override {
    TakeNotices();
    cancelled_.store(false);
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(config_.statement_timeout_ms);
  }

  void Interrupt() override {
    interrupted_.store(true);
    Cancel();
  }

  // The server's own cancel, repeated as for a closing until the request's
  // command ends; its error keeps the server's words.
  void CancelRequest() override {
    cancelled_.store(true);
    Cancel();
  }

  void Cancel() {
    char message[256];
    if (cancel_) PQcancel(cancel_, message, sizeof message);
  }

  // A new command is on its way: what stopped the last one is forgotten.
  // (Rows the server had not yet sent may arrive after the stop, in a later
  // request; their error must still say why.)
  void CommandSent() { timed_out_ = false; }

  // The statement whose rows stream now, or nullptr.
  PostgresStatement* streaming() const { return streaming_; }
  void SetStreaming(PostgresStatement* statement) { streaming_ = statement; }

  // Frees the connection for a command: a stream still open is parked.
  void MakeIdle() {
    if (streaming_) streaming_->Park();
  }

  // The next result of the command in progress, waiting at most until the
  // request's time is up; then the command is cancelled and its error
  // awaited. nullptr after the last result.
  Result Next() {
    while (PQisBusy(conn_)) {
      const auto now = std::chrono::steady_clock::now();
      int wait = -1;
      if (deadline_ != std::chrono::steady_clock::time_point::max()) {
        if (now >= deadline_) {
          timed_out_ = true;
          deadline_ = std::chrono::steady_clock::time_point::max();
          Cancel();
          continue;
        }
        wait = static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline_ - now)
                       .count()) +
               1;
      }
      // A cancel stops only what the server runs when it arrives: one that
      // came between two commands of a statement (its prepare, describe and
      // execute) stopped nothing, and the next would run to its end. While
      // the connection is closing or its request is cancelled, the cancel
      // goes again after each short wait until the command ends.
      const bool closing = interrupted_.load() || cancelled_.load();
      if (closing && (wait < 0 || wait > kCancelRepeatMs)) {
        wait = kCancelRepeatMs;
      }
      pollfd fd{PQsocket(conn_), POLLIN, 0};
      if (fd.fd < 0) break;
      const int ready = poll(&fd, 1, wait);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && !PQconsumeInput(conn_)) break;
      if (ready == 0 && closing) Cancel();
    }
    return Result(PQgetResult(conn_));
  }

  // Sends a command with send (a PQsend* call) and waits for its results:
  // the first failed one, else the last.
  Result Exec(const std::function<int()>& send) {
    if (!send()) return Result(nullptr);
    CommandSent();
    Result kept;
    bool kept_failure = false;
    for (Result result = Next(); result; result = Next()) {
      if (kept_failure) continue;
      const ExecStatusType status = PQresultStatus(result.get());
      kept_failure =
          status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
      kept = std::move(result);
    }
    return kept;
  }

  // Queues a command of the gateway's own in the open pipeline.
  bool SendInPipeline(const char* sql) {
    return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr,
                             0) != 0;
  }

  // Reads and drops the results of the command in progress.
  void Drain() {
    while (Result(Next())) {
    }
  }

  // The error of a failed result in the gateway's words when the gateway
  // stopped it.
  DatabaseError Error(const PGresult* result) {
    DatabaseError error = ErrorOf(conn_, result);
    const char* state =
        result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state && std::string(state) == "57014") {
      if (interrupted_.load()) {
        error.message =
            "57014 the statement was stopped: its connection is closing";
      } else if (timed_out_ && !cancelled_.load()) {
        error.message = "57014 the statement was stopped: it ran longer than " +
                        std::to_string(config_.statement_timeout_ms) +
                        " ms (statement_timeout_ms)";
      }
    } else if (state && std::string(state) == "53400" && temp_limit_set_ &&
               error.message.find("temp_file_limit") != std::string::npos) {
      error.message = "53400 " + TempStorageRefusal(config_.max_temp_bytes);
    }
    return error;
  }

  std::string engine() const override {
    std::string version = PQparameterStatus(conn_, "server_version")
                              ? PQparameterStatus(conn_, "server_version")
                              : "";
    const size_t blank = version.find(' ');
    if (blank != std::string::npos) version.resize(blank);
    return "PostgreSQL " + version;
  }

  std::unique_ptr<Statement> Prepare(const std::string& sql,
                                     DatabaseError* error) override {
    if (TrimWhiteSpace(sql).empty()) {
      *error = Refusal("the statement is empty", kStateSyntax);
      return nullptr;
    }
    if (sql.size() > static_cast<size_t>(config_.max_statement_bytes)) {
      *error = Refusal("the statement is too long", kStateTooLarge);
      return nullptr;
    }
    MakeIdle();
    // The name is the gateway's own, never taken from a request.
    const std::string name = "dozod_" + std::to_string(next_statement_++);
    const auto send_prepare = [&] {
      return PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr);
    };
    const auto send_describe = [&] {
      return PQsendDescribePrepared(conn_, name.c_str());
    };
    Result prepared, description;
    if (Protects()) {
      // A parse error inside a transaction would abort it: under a
      // savepoint, in one round trip with the description.
      std::vector<Result> results =
          RunPipeline(true, {send_prepare, send_describe});
      prepared = std::move(results[0]);
      description = std::move(results[1]);
    } else {
      prepared = Exec(send_prepare);
      if (PQresultStatus(prepared.get()) == PGRES_COMMAND_OK)
        description = Exec(send_describe);
    }
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      *error = Error(prepared.get());
      return nullptr;
    }
    if (PQresultStatus(description.get()) != PGRES_COMMAND_OK) {
      *error = Error(description.get());
      Deallocate(name);
      return nullptr;
    }
    if (PQnparams(description.get()) > 0) {
      *error =
          Refusal("statement parameters are not supported", kStateUnsupported);
      Deallocate(name);
      return nullptr;
    }
    return std::make_unique<PostgresStatement>(this, name, sql,
                                               std::move(description));
  }

  void Deallocate(const std::string& name) {
    // Fails harmlessly inside an aborted transaction; the statement then
    // lives until the connection ends.
    MakeIdle();
    const std::string sql = "DEALLOCATE " + name;
    Result ignored(Exec([&] { return PQsendQuery(conn_, sql.c_str()); }));
  }

  // A query of the gateway's own with text parameters; inside a
  // client's transaction under a savepoint, so that its failure (a cancel)
  // leaves the transaction going.
  Result Query(const char* sql, const std::vector<const char*>& values) {
    MakeIdle();
    const auto send = [&] {
      return PQsendQueryParams(conn_, sql, static_cast<int>(values.size()),
                               nullptr, values.data(), nullptr, nullptr, 0);
    };
    if (Protects()) return std::move(RunPipeline(true, {send})[0]);
    return Exec(send);
  }

  // The SQL name of a type OID (built-in names without asking the server).
  std::string TypeName(unsigned oid) {
    const char* builtin = BuiltinTypeName(oid);
    if (*builtin) return builtin;
    auto it = type_names_.find(oid);
    if (it != type_names_.end()) return it->second;
    const std::string text = std::to_string(oid);
    Result result(Query("SELECT format_type($1::oid, NULL)", {text.c_str()}));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK ||
        PQntuples(result.get()) != 1) {
      return "unknown";
    }
    return type_names_[oid] = PQgetvalue(result.get(), 0, 0);
  }

  // 0 or 1 for a column of a table, 2 when unknown.
  int32_t Nullability(unsigned table, int column) {
    if (table == 0 || column <= 0) return 2;
    const auto key = std::make_pair(table, column);
    auto it = nullability_.find(key);
    if (it != nullability_.end()) return it->second;
    const std::string table_text = std::to_string(table);
    const std::string column_text = std::to_string(column);
    Result result(
        Query("SELECT attnotnull FROM pg_catalog.pg_attribute "
              "WHERE attrelid = $1::oid "
              "AND attnum = $2::int2",
              {table_text.c_str(), column_text.c_str()}));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK ||
        PQntuples(result.get()) != 1) {
      return 2;
    }
    return nullability_[key] =
               (PQgetvalue(result.get(), 0, 0)[0] == 't' ? 0 : 1);
  }

  bool Tables(const std::string& table_pattern,
              std::vector<rowtext::ValueRow>* rows,
              DatabaseError* error) override {
    const std::string pattern = table_pattern.empty() ? "%" : table_pattern;
    Result result(
        Query("SELECT table_catalog, table_schema, table_name, table_type"
              " FROM information_schema.tables"
              " WHERE table_schema NOT IN ('pg_catalog', 'information_schema')"
              " AND table_name LIKE $1 ESCAPE E'\\\\'"
              " ORDER BY table_name, table_schema",
              {pattern.c_str()}));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      *error = Error(result.get());
      return false;
    }
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      const std::string type = PQgetvalue(result.get(), r, 3);
      rowtext::ValueRow row;
      row.push_back(NullableText(result.get(), r, 0));
      row.push_back(NullableText(result.get(), r, 1));
      row.push_back(NullableText(result.get(), r, 2));
      row.push_back(rowtext::FieldValue::Text(type == "BASE TABLE" ? "TABLE"
                                              : type == "FOREIGN"
                                                  ? "FOREIGN TABLE"
                                                  : type));
      row.push_back(rowtext::FieldValue::Null());  // REMARKS
      rows->push_back(std::move(row));
    }
    return true;
  }

  bool Columns(const std::string& table_pattern,
               const std::string& column_pattern,
               std::vector<rowtext::ValueRow>* rows,
               DatabaseError* error) override {
    const std::string tables = table_pattern.empty() ? "%" : table_pattern;
    const std::string columns = column_pattern.empty() ? "%" : column_pattern;
    Result result(Query(
        "SELECT table_catalog, table_schema, table_name, column_name, "
        "data_type,"
        " character_maximum_length, numeric_precision, numeric_scale,"
        " datetime_precision, is_nullable, column_default, ordinal_position"
        " FROM information_schema.columns"
        " WHERE table_schema NOT IN ('pg_catalog', 'information_schema')"
        " AND table_name LIKE $1 ESCAPE E'\\\\' AND column_name LIKE $2 ESCAPE "
        "E'\\\\'"
        " ORDER BY table_name, table_schema, ordinal_position",
        {tables.c_str(), columns.c_str()}));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      *error = Error(result.get());
      return false;
    }
    PGresult* r = result.get();
    const auto number = [&](int row, int column) {
      return PQgetisnull(r, row, column)
                 ? -1
                 : std::atoi(PQgetvalue(r, row, column));
    };
    for (int k = 0; k < PQntuples(r); ++k) {
      const std::string data_type = PQgetvalue(r, k, 4);
      int32_t length = number(k, 5);
      int32_t scale = -1;
      if (data_type == "numeric") {
        length = number(k, 6);
        scale = number(k, 7);
      } else if (data_type.rfind("timestamp", 0) == 0 ||
                 data_type.rfind("time ", 0) == 0) {
        scale = number(k, 8);
      }
      rowtext::ValueRow row;
      for (int c = 0; c < 4; ++c) row.push_back(NullableText(r, k, c));
      AppendColumnFields(TypeOfPostgres(data_type, length, scale), data_type,
                         std::string(PQgetvalue(r, k, 9)) == "YES",
                         NullableText(r, k, 10), number(k, 11), &row);
      rows->push_back(std::move(row));
    }
    return true;
  }

  // The loss of the server (its end, a failover to a standby). A command
  // that was running when the server went fails with what libpq or the
  // server gives (08006, 57P01); nothing is sent again on a new
  // connection, which the service opens before its next statement.
  bool Lost() override {
    NoteTransaction();
    if (PQstatus(conn_) != CONNECTION_OK) return true;
    if (streaming_ || piped_ || PQisBusy(conn_)) return false;
    // An idle connection whose server ended it has its last message (a
    // FATAL 57P01) and its end of file waiting on the socket: read, they
    // make the connection bad without a command being sent. A few reads at
    // most, so that an asynchronous notice does not keep this going.
    for (int reads = 0; reads < 4; ++reads) {
      pollfd fd{PQsocket(conn_), POLLIN, 0};
      if (fd.fd < 0) return true;
      if (poll(&fd, 1, 0) <= 0) break;
      if (!PQconsumeInput(conn_)) break;
    }
    return PQstatus(conn_) != CONNECTION_OK;
  }

  bool InTransaction() override {
    NoteTransaction();
    return in_transaction_;
  }

 private:
  // Keeps whether a transaction block is open, while the connection can
  // tell: a command in progress (ACTIVE) and a bad connection (UNKNOWN)
  // leave what was known before.
  void NoteTransaction() {
    switch (PQtransactionStatus(conn_)) {
      case PQTRANS_IDLE:
        in_transaction_ = false;
        break;
      case PQTRANS_INTRANS:
      case PQTRANS_INERROR:
        in_transaction_ = true;
        break;
      default:
        break;
    }
  }

  PGconn* conn_;
  DatabaseConfig config_;
  PGcancel* cancel_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::time_point::max();
  bool timed_out_ = false;
  std::atomic<bool> interrupted_{false};
  // The session's temp_file_limit is the gateway's max_temp_bytes (else
  // the server's own setting for the role holds).
  bool temp_limit_set_ = false;
  std::atomic<bool> cancelled_{false};  // CancelRequest, until BeginRequest
  PostgresStatement* streaming_ = nullptr;
  int64_t next_statement_ = 1;
  bool statement_rollback_ = true;  // on_error=statement
  bool piped_ = false;              // a pipeline is open (EndPipeline ends it)
  bool protected_ = false;          // it holds the savepoint
  std::string notices_;             // of the current request
  bool notices_full_ = false;       // a notice did not fit
  std::vector<std::string> whole_notices_;  // the same, whole
  size_t whole_bytes_ = 0;
  std::map<unsigned, std::string> type_names_;
  std::map<std::pair<unsigned, int>, int32_t> nullability_;
  bool in_transaction_ = false;  // NoteTransaction's last word
};

PostgresStatement::~PostgresStatement() {
  CloseRows();
  connection_->Deallocate(name_);
}

std::vector<ColumnDescription> PostgresStatement::Describe() {
  // The prepared statement's description: the same shape as its rows, and
  // asked for without the connection being busy.
  const PGresult* shape = description_.get();
  std::vector<ColumnDescription> columns;
  for (int i = 0; i < PQnfields(shape); ++i) {
    const unsigned oid = PQftype(shape, i);
    int32_t length, scale;
    ReadModifier(oid, PQfmod(shape, i), &length, &scale);
    ColumnDescription column;
    column.name = PQfname(shape, i);
    column.type_name = connection_->TypeName(oid);
    const SqlType type = TypeOfPostgres(column.type_name, length, scale);
    column.sql_type = type.code;
    column.column_size = type.column_size;
    column.decimal_digits = type.decimal_digits < 0 ? 0 : type.decimal_digits;
    column.nullable =
        connection_->Nullability(PQftable(shape, i), PQftablecol(shape, i));
    columns.push_back(std::move(column));
  }
  return columns;
}

bool PostgresStatement::Execute(ExecuteOutcome* outcome, DatabaseError* error) {
  CloseRows();
  *outcome = ExecuteOutcome{};
  connection_->MakeIdle();
  // Described before the run: the lookups need the connection idle.
  std::vector<ColumnDescription> columns =
      PQnfields(description_.get()) > 0 ? Describe()
                                        : std::vector<ColumnDescription>{};
  PGconn* conn = connection_->conn();
  cancel_on_close_ =
      IsPlainQuery(sql_) && PQtransactionStatus(conn) == PQTRANS_IDLE;
  // Inside a transaction the statement runs under a savepoint, sent with it
  // in one pipeline; the pipeline ends (EndPipeline) after its last result.
  const bool piped = connection_->Protects() && !IsTransactionControl(sql_);
  const auto send = [&] {
    return PQsendQueryPrepared(conn, name_.c_str(), 0, nullptr, nullptr,
                               nullptr, 0);
  };
  const bool sent = piped ? connection_->BeginPipeline(true) && send() &&
                                connection_->SendPipelineEnd()
                          : send() != 0;
  if (!sent) {
    *error = connection_->Error(nullptr);
    connection_->EndPipeline();
    return false;
  }
  connection_->CommandSent();
  PQsetSingleRowMode(conn);
  Result result = connection_->Next();
  switch (PQresultStatus(result.get())) {
    case PGRES_SINGLE_TUPLE:
      first_ = std::move(result);
      streaming_ = true;
      connection_->SetStreaming(this);
      outcome->returns_rows = true;
      outcome->columns = std::move(columns);
      return true;
    case PGRES_TUPLES_OK:  // no rows
      connection_->Drain();
      connection_->EndPipeline();
      outcome->returns_rows = true;
      outcome->columns = std::move(columns);
      return true;
    case PGRES_COMMAND_OK:
      outcome->rows_changed = std::atoll(PQcmdTuples(result.get()));
      connection_->Drain();
      connection_->EndPipeline();
      return true;
    case PGRES_EMPTY_QUERY:
      connection_->Drain();
      connection_->EndPipeline();
      *error = Refusal("the statement is empty", kStateSyntax);
      return false;
    default:
      *error = connection_->Error(result.get());
      connection_->Drain();
      connection_->EndPipeline();
      return false;
  }
}

StepResult PostgresStatement::ReadStream(rowtext::ValueRow* row,
                                         DatabaseError* error) {
  if (!streaming_) return StepResult::kEnd;
  Result result = first_ ? std::move(first_) : connection_->Next();
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_SINGLE_TUPLE) {
    if (ReadRow(result.get(), connection_->config(), row, error))
      return StepResult::kRow;
    // Too large: the run ends here, its error after the rows before it.
    EndStream();
    return StepResult::kError;
  }
  streaming_ = false;
  connection_->SetStreaming(nullptr);
  if (status == PGRES_TUPLES_OK) {
    connection_->Drain();
    connection_->EndPipeline();
    return StepResult::kEnd;
  }
  *error = connection_->Error(result.get());
  connection_->Drain();
  connection_->EndPipeline();
  return StepResult::kError;
}

StepResult PostgresStatement::NextRow(rowtext::ValueRow* row,
                                      DatabaseError* error) {
  if (!held_.empty()) {
    *row = std::move(held_.front());
    held_.pop_front();
    return StepResult::kRow;
  }
  if (has_held_error_) {
    has_held_error_ = false;
    *error = held_error_;
    return StepResult::kError;
  }
  return ReadStream(row, error);
}

void PostgresStatement::Park() {
  int64_t bytes = 0;
  for (;;) {
    rowtext::ValueRow row;
    DatabaseError error;
    const StepResult step = ReadStream(&row, &error);
    if (step == StepResult::kEnd) return;
    if (step == StepResult::kError) {
      has_held_error_ = true;
      held_error_ = error;
      return;
    }
    for (const rowtext::FieldValue& value : row) bytes += value.text.size() + 8;
    held_.push_back(std::move(row));
    if (bytes > connection_->config().max_held_bytes) {
      EndStream();  // keeps held_
      has_held_error_ = true;
      held_error_ = Refusal(
          "the rest of this result was dropped: another statement needed "
          "the connection while more than max_held_bytes of its rows were "
          "unread",
          kStateTooLarge);
      return;
    }
  }
}

void PostgresStatement::CloseRows() {
  EndStream();
  held_.clear();
  has_held_error_ = false;
}

void PostgresStatement::EndStream() {
  if (streaming_) {
    // A plain query outside a transaction block is cancelled at once.
    // Otherwise a cancel would abort the client's transaction, or undo a
    // statement (an UPDATE ... RETURNING) the client was told had run, so
    // the rest is read and dropped (the request's time limit still holds).
    if (cancel_on_close_) connection_->Cancel();
    first_.reset();
    connection_->Drain();
    connection_->EndPipeline();
    streaming_ = false;
    connection_->SetStreaming(nullptr);
  }
  first_.reset();
}

class PostgresDatabase : public Database {
 public:
  explicit PostgresDatabase(const DatabaseConfig& config)
      : config_(config), connection_(config.connection) {}

  std::unique_ptr<Connection> Open(DatabaseError* error) override {
    // The configured text first (expanded as a connection string); the
    // client encoding after it, so that it always holds.
    const char* keywords[] = {"application_name", "dbname", "client_encoding",
                              nullptr};
    const char* values[] = {"dozod-gateway", connection_.c_str(), "UTF8",
                            nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) {
      *error =
          DatabaseError{CodeOf(kConnectionFailure),
                        std::string(kConnectionFailure) + " out of memory"};
      return nullptr;
    }
    auto connection = std::make_unique<PostgresConnection>(conn, config_);
    if (PQstatus(conn) != CONNECTION_OK) {
      *error = DatabaseError{CodeOf(kConnectionFailure),
                             std::string(kConnectionFailure) + " " +
                                 FirstLine(PQerrorMessage(conn))};
      return nullptr;
    }
    PQsetNoticeReceiver(conn, &PostgresConnection::OnNotice, connection.get());
    // The text forms the row text relies on: shortest exact floats, hex
    // bytea, ISO dates, money in C's form (PlainMoney), and literals whose
    // backslashes are plain characters (the SQL standard's rule, which the
    // driver's quoting relies on).
    Result set(PQexec(conn,
                      "SET extra_float_digits = 1; SET bytea_output = 'hex';"
                      " SET datestyle = 'ISO, YMD'; SET lc_monetary = 'C';"
                      " SET standard_conforming_strings = on"));
    if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
      *error = ErrorOf(conn, set.get());
      return nullptr;
    }
    // Should the gateway itself end (killed, crashed) in the middle of a
    // statement, the server stops the statement within this interval
    // instead of running it for ever (PostgreSQL 14 and later; an older
    // server refuses the setting, which is then left out).
    Result check(PQexec(conn, "SET client_connection_check_interval = 2000"));
    // The server bounds the session's temporary files itself: its
    // temp_file_limit (in kB), which only a superuser, or a role granted SET
    // on it, may set. A role that may not leaves the administrator's setting
    // for it (ALTER ROLE ... SET temp_file_limit), said once in the log.
    const std::string temp_limit =
        "SET temp_file_limit = " +
        std::to_string(std::max<int64_t>(1, config_.max_temp_bytes / 1024));
    Result temp(PQexec(conn, temp_limit.c_str()));
    if (PQresultStatus(temp.get()) == PGRES_COMMAND_OK) {
      connection->set_temp_limit_set(true);
    } else {
      static std::atomic<bool> said{false};
      if (!said.exchange(true)) {
        std::fprintf(stderr,
                     "dozod-gateway: the database role may not set "
                     "temp_file_limit; max_temp_bytes does not hold on "
                     "PostgreSQL, the server's temp_file_limit for the role "
                     "does (ALTER ROLE ... SET temp_file_limit)\n");
      }
    }
    return connection;
  }

 private:
  DatabaseConfig config_;
  std::string connection_;
};

}  // namespace

std::unique_ptr<Database> MakePostgresDatabase(const DatabaseConfig& config,
                                               std::string* error) {
  char* parse_error = nullptr;
  PQconninfoOption* options =
      PQconninfoParse(config.connection.c_str(), &parse_error);
  if (!options) {
    *error = "[database] connection cannot be read: " +
             FirstLine(parse_error ? parse_error : "out of memory");
    PQfreemem(parse_error);
    return nullptr;
  }
  bool has_password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::string(o->keyword) == "password" && o->val && *o->val)
      has_password = true;
  }
  PQconninfoFree(options);
  if (has_password) {
    *error =
        "[database] connection holds a password; keep it in the libpq password "
        "file (~/.pgpass) instead";
    return nullptr;
  }
  return std::make_unique<PostgresDatabase>(config);
}

}  // namespace lm::gateway
