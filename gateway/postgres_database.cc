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
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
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
  kJson = 114,
  kXml = 142,
  kCidr = 650,
  kMacaddr = 829,
  kInet = 869,
  kInterval = 1186,
  kBit = 1560,
  kVarbit = 1562,
  kJsonb = 3802,
  kBoolArray = 1000,
  kInt2Array = 1005,
  kInt4Array = 1007,
  kTextArray = 1009,
  kVarcharArray = 1015,
  kInt8Array = 1016,
  kFloat8Array = 1022,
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
    case kJson:
      return "json";
    case kXml:
      return "xml";
    case kCidr:
      return "cidr";
    case kMacaddr:
      return "macaddr";
    case kInet:
      return "inet";
    case kInterval:
      return "interval";
    case kBit:
      return "bit";
    case kVarbit:
      return "bit varying";
    case kJsonb:
      return "jsonb";
    case kBoolArray:
      return "boolean[]";
    case kInt2Array:
      return "smallint[]";
    case kInt4Array:
      return "integer[]";
    case kTextArray:
      return "text[]";
    case kVarcharArray:
      return "character varying[]";
    case kInt8Array:
      return "bigint[]";
    case kFloat8Array:
      return "double precision[]";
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
  const auto is_blob = [result](int i) { return PQftype(result, i) == kBytea; };
  if (!RowWithinLimits(count, size_of, is_blob, config, error)) return false;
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

// True when sql holds a parameter marker ($ and a digit) anywhere, also
// inside a literal or a comment: such a text is described before it runs,
// so that a statement with parameters is refused without running.
bool MayHoldParameters(const std::string& sql) {
  for (size_t i = 0; i + 1 < sql.size(); ++i) {
    if (sql[i] == '$' && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
      return true;
  }
  return false;
}

// True for the statements after which the server holds none of the
// connection's prepared statements (DISCARD, DEALLOCATE).
bool DropsPreparedStatements(const std::string& sql) {
  size_t at = 0;
  const std::string word = WordAt(sql, &at);
  return word == "DISCARD" || word == "DEALLOCATE";
}

// True for the statements after which a text may name other tables or
// columns than before (a schema changed, or the search path): the
// statements kept prepared are prepared afresh at their next run.
bool ChangesWhatNamesMean(const std::string& sql) {
  size_t at = 0;
  const std::string word = WordAt(sql, &at);
  if (word == "CREATE" || word == "ALTER" || word == "DROP") return true;
  return (word == "SET" || word == "RESET") &&
         AsciiUppercase(sql).find("SEARCH_PATH") != std::string::npos;
}

// A statement the connection keeps prepared on the server under a name of
// the gateway's own, and the server's description of it.
struct ServerStatement {
  std::string sql;
  std::string name;
  Result description;     // PQdescribePrepared's result
  bool cached = false;    // held by the connection's statement cache
  bool on_server = true;  // not yet deallocated (or discarded by a client)
};
using ServerStatementPtr = std::shared_ptr<ServerStatement>;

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

// The most bytes of rows a run on a table the connection does not know yet
// holds before its lookups.
constexpr int64_t kLookupHoldBytes = 1 << 20;

// A run's rows stream from the server one at a time (libpq's single-row
// mode): the gateway holds the row the next trip needs, not the result.
// While they stream the connection is busy; when another command needs it,
// the rest of the rows is read into held_ (at most max_held_bytes).
//
// One round trip runs a statement: a text run directly goes as the
// extended protocol's parse, describe and execute in one pipeline, unnamed;
// a statement of the connection's cache (SQLPrepare's, or a text run again
// under its handle) as its execute alone, under its name.
class PostgresStatement : public Statement {
 public:
  PostgresStatement(PostgresConnection* connection, std::string sql,
                    ServerStatementPtr prepared)
      : connection_(connection),
        sql_(std::move(sql)),
        prepared_(std::move(prepared)) {}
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
  // How one run went: kStale when the named statement it ran no longer
  // fits the text (the server's 0A000 or 26000) and the run was undone, so
  // that it may go again unnamed.
  enum class Run { kDone, kFailed, kStale };
  Run RunOnce(bool protect, bool may_retry, ExecuteOutcome* outcome,
              DatabaseError* error);
  // The description of the statement: its prepared one's, or the last
  // unnamed run's; nullptr before either.
  const PGresult* description() const {
    return prepared_ ? prepared_->description.get() : unnamed_.get();
  }
  // The columns of the description; with ask_server false from what the
  // connection knows alone (the rest as unknown), while rows stream.
  std::vector<ColumnDescription> Columns(bool ask_server);
  // Reads rows into held_ until the stream ends or bound bytes are held;
  // true when it ended. With wait false only the rows that have arrived
  // (a result that is slow to come is left streaming).
  bool HoldRows(int64_t bound, bool wait);
  // Reads the next row of the stream into *row (kEnd after the last).
  StepResult ReadStream(rowtext::ValueRow* row, DatabaseError* error);
  // Ends the stream, if any: cancelled, or read to its end and dropped.
  void EndStream();

  PostgresConnection* connection_;
  std::string sql_;
  ServerStatementPtr prepared_;  // nullptr: runs unnamed
  Result unnamed_;               // the description of the last unnamed run
  int64_t runs_ = 0;             // runs begun
  bool streaming_ = false;       // rows of the last run are still on the wire
  // A plain query outside a transaction block: its unread rest is cancelled.
  bool cancel_on_close_ = false;
  Result first_;                        // the first row, read by Execute
  std::deque<rowtext::ValueRow> held_;  // rows read ahead by Park
  int64_t held_bytes_ = 0;
  bool has_held_error_ = false;  // the error that follows held_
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
    return SendCloses() &&
           (!protect || SendInPipeline("SAVEPOINT dozod_statement"));
  }

  // After the command's own sends: the release and the sync go, and the
  // savepoint's results are read, so that the next result is the command's.
  bool SendPipelineEnd() {
    if (protected_ && !SendInPipeline("RELEASE SAVEPOINT dozod_statement"))
      return false;
    if (!PQpipelineSync(conn_)) return false;
    CommandSent();
    ReadCloses();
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

  // The gateway's own refusals of a text, before the server sees it.
  bool Refuses(const std::string& sql, DatabaseError* error) const {
    if (TrimWhiteSpace(sql).empty()) {
      *error = Refusal("the statement is empty", kStateSyntax);
      return true;
    }
    if (sql.size() > static_cast<size_t>(config_.max_statement_bytes)) {
      *error = Refusal("the statement is too long", kStateTooLarge);
      return true;
    }
    return false;
  }

  // SQLPrepare: the statement of the cache with this text, else prepared
  // and described under a new name in one round trip and kept in the cache.
  std::unique_ptr<Statement> Prepare(const std::string& sql,
                                     DatabaseError* error) override {
    if (Refuses(sql, error)) return nullptr;
    MakeIdle();
    ServerStatementPtr prepared = Cached(sql);
    if (!prepared) {
      prepared = PrepareOnServer(sql, NewName(), error);
      if (!prepared) return nullptr;
      Remember(prepared);
    }
    return std::make_unique<PostgresStatement>(this, sql, std::move(prepared));
  }

  // SQLExecute of a text: the cache's statement when it holds the text,
  // else nothing is sent before the run, which parses the text itself.
  std::unique_ptr<Statement> PrepareToRun(const std::string& sql,
                                          DatabaseError* error) override {
    if (Refuses(sql, error)) return nullptr;
    return std::make_unique<PostgresStatement>(this, sql, Cached(sql));
  }

  // A name for a statement on the server: the gateway's own, never taken
  // from a request.
  std::string NewName() { return "dozod_" + std::to_string(next_statement_++); }

  // Parses and describes sql under name (empty: the unnamed statement) in
  // one round trip, and learns what its columns need; nullptr with *error
  // when the server refuses it or it has parameters.
  ServerStatementPtr PrepareOnServer(const std::string& sql,
                                     const std::string& name,
                                     DatabaseError* error) {
    const auto send_prepare = [&] {
      return PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr);
    };
    const auto send_describe = [&] {
      return PQsendDescribePrepared(conn_, name.c_str());
    };
    // A parse error inside a transaction would abort it: under a savepoint
    // when the transaction is protected.
    std::vector<Result> results =
        RunPipeline(Protects(), {send_prepare, send_describe});
    if (PQresultStatus(results[0].get()) != PGRES_COMMAND_OK) {
      *error = Error(results[0].get());
      return nullptr;
    }
    const bool described = PQresultStatus(results[1].get()) == PGRES_COMMAND_OK;
    if (!described || PQnparams(results[1].get()) > 0) {
      *error = described ? Refusal("statement parameters are not supported",
                                   kStateUnsupported)
                         : Error(results[1].get());
      if (!name.empty()) ForgetLater(name);
      return nullptr;
    }
    auto prepared = std::make_shared<ServerStatement>();
    prepared->sql = sql;
    prepared->name = name;
    prepared->description = std::move(results[1]);
    prepared->on_server = !name.empty();
    LearnLookups(prepared->description.get());
    return prepared;
  }

  // --- the statement cache: statements kept prepared, by their text, the
  // most recently run first. A statement in use stays; a statement that
  // leaves the cache is deallocated with the next command that runs outside
  // a transaction block.
  int cache_size() const { return config_.statement_cache_size; }

  ServerStatementPtr Cached(const std::string& sql) {
    auto it = cache_index_.find(sql);
    if (it == cache_index_.end()) return nullptr;
    cache_.splice(cache_.begin(), cache_, it->second);
    return *it->second;
  }

  // Keeps prepared in the cache when there is room or a statement not in
  // use can leave it; else it is deallocated when its statement goes.
  void Remember(const ServerStatementPtr& prepared) {
    if (!prepared->on_server || prepared->cached) return;
    if (static_cast<int>(cache_.size()) >= cache_size()) {
      auto idle = cache_.end();
      for (auto it = cache_.end(); it != cache_.begin();) {
        --it;
        if (it->use_count() == 1) {
          idle = it;
          break;
        }
      }
      if (idle == cache_.end()) return;
      Evict(idle);
    }
    prepared->cached = true;
    cache_.push_front(prepared);
    cache_index_[prepared->sql] = cache_.begin();
  }

  void Evict(std::list<ServerStatementPtr>::iterator it) {
    ServerStatementPtr prepared = *it;
    cache_index_.erase(prepared->sql);
    cache_.erase(it);
    prepared->cached = false;
    if (prepared.use_count() == 1) Release(prepared);
  }

  // A statement is done with prepared (its last holder but the caller's
  // own): deallocated unless the cache keeps it.
  void Release(const ServerStatementPtr& prepared) {
    if (!prepared || prepared->cached || !prepared->on_server ||
        prepared.use_count() > 1) {
      return;
    }
    prepared->on_server = false;
    ForgetLater(prepared->name);
  }

  // Empties the cache: its statements are deallocated (when deallocate)
  // or known to be gone from the server already.
  void ClearCache(bool deallocate) {
    if (!deallocate) pending_closes_.clear();
    while (!cache_.empty()) {
      if (!deallocate) cache_.front()->on_server = false;
      Evict(cache_.begin());
    }
  }

  // Drops prepared from the cache, after its run found it no longer fits
  // its text (deallocated when on_server) or gone.
  void Drop(const ServerStatementPtr& prepared, bool on_server) {
    if (!on_server) prepared->on_server = false;
    auto it = cache_index_.find(prepared->sql);
    if (it != cache_index_.end() && *it->second == prepared) {
      cache_index_.erase(it);
      cache_.remove(prepared);
    }
    prepared->cached = false;
  }

  void ForgetLater(const std::string& name) { pending_closes_.push_back(name); }

  // The deallocations that wait, sent at the head of a pipeline with a sync
  // of their own, outside a transaction block only (a failure inside one
  // would abort it).
  bool SendCloses() {
    closes_sent_ = 0;
    if (pending_closes_.empty() || PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      return true;
    }
    for (const std::string& name : pending_closes_) {
      const std::string sql = "DEALLOCATE " + name;
      if (!SendInPipeline(sql.c_str())) return false;
      ++closes_sent_;
    }
    pending_closes_.clear();
    return PQpipelineSync(conn_) != 0;
  }

  // Reads the results of the deallocations sent (one failing leaves its
  // statement on the server until the connection ends).
  void ReadCloses() {
    if (closes_sent_ == 0) return;
    for (int i = 0; i < closes_sent_; ++i) {
      while (Result(Next())) {
      }
    }
    Result sync(Next());
    closes_sent_ = 0;
  }

  // --- what a description needs beyond itself: the names of types that are
  // not built in and whether table columns may be null, asked in one round
  // trip for all of a description and kept for the connection.
  bool KnowsLookups(const PGresult* shape) const {
    for (int i = 0; i < PQnfields(shape); ++i) {
      const unsigned oid = PQftype(shape, i);
      if (!*BuiltinTypeName(oid) && !type_names_.count(oid)) return false;
      const unsigned table = PQftable(shape, i);
      if (table != 0 && PQftablecol(shape, i) > 0 &&
          !known_tables_.count(table)) {
        return false;
      }
    }
    return true;
  }

  void LearnLookups(const PGresult* shape) {
    std::set<unsigned> types, tables;
    for (int i = 0; i < PQnfields(shape); ++i) {
      const unsigned oid = PQftype(shape, i);
      if (!*BuiltinTypeName(oid) && !type_names_.count(oid)) types.insert(oid);
      const unsigned table = PQftable(shape, i);
      if (table != 0 && PQftablecol(shape, i) > 0 &&
          !known_tables_.count(table)) {
        tables.insert(table);
      }
    }
    if (types.empty() && tables.empty()) return;
    const auto array = [](const std::set<unsigned>& oids) {
      std::string text = "{";
      for (unsigned oid : oids) {
        if (text.size() > 1) text += ',';
        text += std::to_string(oid);
      }
      return text + "}";
    };
    const std::string type_list = array(types), table_list = array(tables);
    const char* type_value = type_list.c_str();
    const char* table_value = table_list.c_str();
    std::vector<std::function<int()>> sends;
    if (!types.empty()) {
      sends.push_back([&] {
        return PQsendQueryParams(
            conn_, "SELECT t, format_type(t, NULL) FROM unnest($1::oid[]) t", 1,
            nullptr, &type_value, nullptr, nullptr, 0);
      });
    }
    if (!tables.empty()) {
      sends.push_back([&] {
        return PQsendQueryParams(
            conn_,
            "SELECT attrelid, attnum, attnotnull FROM pg_catalog.pg_attribute"
            " WHERE attrelid = ANY($1::oid[]) AND attnum > 0",
            1, nullptr, &table_value, nullptr, nullptr, 0);
      });
    }
    MakeIdle();
    std::vector<Result> results = RunPipeline(Protects(), sends);
    size_t next = 0;
    if (!types.empty()) {
      const PGresult* r = results[next++].get();
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        for (int k = 0; k < PQntuples(r); ++k) {
          type_names_[static_cast<unsigned>(std::strtoul(
              PQgetvalue(r, k, 0), nullptr, 10))] = PQgetvalue(r, k, 1);
        }
      }
    }
    if (!tables.empty()) {
      const PGresult* r = results[next++].get();
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        for (int k = 0; k < PQntuples(r); ++k) {
          const auto table = static_cast<unsigned>(
              std::strtoul(PQgetvalue(r, k, 0), nullptr, 10));
          nullability_[{table, std::atoi(PQgetvalue(r, k, 1))}] =
              PQgetvalue(r, k, 2)[0] == 't' ? 0 : 1;
        }
        known_tables_.insert(tables.begin(), tables.end());
      }
    }
  }

  // After a schema changed: what the lookups learnt may no longer hold.
  void ForgetLookups() {
    type_names_.clear();
    nullability_.clear();
    known_tables_.clear();
  }

  // What the connection knows of a type's name and a column's nullability
  // without asking ("unknown", 2 when it does not).
  std::string KnownTypeName(unsigned oid) const {
    const char* builtin = BuiltinTypeName(oid);
    if (*builtin) return builtin;
    auto it = type_names_.find(oid);
    return it != type_names_.end() ? it->second : "unknown";
  }
  int32_t KnownNullability(unsigned table, int column) const {
    auto it = nullability_.find(std::make_pair(table, column));
    return it != nullability_.end() ? it->second : 2;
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
    if (known_tables_.count(table)) return 2;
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
  bool in_transaction_ = false;          // NoteTransaction's last word
  std::set<unsigned> known_tables_;      // whose columns' nullability is known
  std::list<ServerStatementPtr> cache_;  // the most recently run first
  std::unordered_map<std::string, std::list<ServerStatementPtr>::iterator>
      cache_index_;
  std::vector<std::string> pending_closes_;  // names to deallocate
  int closes_sent_ = 0;  // deallocations at the head of the open pipeline
};

PostgresStatement::~PostgresStatement() {
  CloseRows();
  connection_->Release(prepared_);
}

std::vector<ColumnDescription> PostgresStatement::Describe() {
  if (!description()) {
    // Run directly and described before its run (not the services' way):
    // the unnamed statement's description.
    connection_->MakeIdle();
    DatabaseError error;
    ServerStatementPtr described =
        connection_->PrepareOnServer(sql_, "", &error);
    if (!described) return {};
    unnamed_ = std::move(described->description);
  }
  return Columns(true);
}

std::vector<ColumnDescription> PostgresStatement::Columns(bool ask_server) {
  // The statement's description: the same shape as its rows.
  const PGresult* shape = description();
  if (ask_server) connection_->LearnLookups(shape);
  std::vector<ColumnDescription> columns;
  for (int i = 0; i < PQnfields(shape); ++i) {
    const unsigned oid = PQftype(shape, i);
    int32_t length, scale;
    ReadModifier(oid, PQfmod(shape, i), &length, &scale);
    ColumnDescription column;
    column.name = PQfname(shape, i);
    column.type_name = ask_server ? connection_->TypeName(oid)
                                  : connection_->KnownTypeName(oid);
    const SqlType type = TypeOfPostgres(column.type_name, length, scale);
    column.sql_type = type.code;
    column.column_size = type.column_size;
    column.decimal_digits = type.decimal_digits < 0 ? 0 : type.decimal_digits;
    const unsigned table = PQftable(shape, i);
    const int table_column = PQftablecol(shape, i);
    column.nullable = ask_server ? connection_->Nullability(table, table_column)
                      : table == 0
                          ? 2
                          : connection_->KnownNullability(table, table_column);
    columns.push_back(std::move(column));
  }
  return columns;
}

bool PostgresStatement::Execute(ExecuteOutcome* outcome, DatabaseError* error) {
  CloseRows();
  connection_->MakeIdle();
  const bool idle = PQtransactionStatus(connection_->conn()) == PQTRANS_IDLE;
  cancel_on_close_ = IsPlainQuery(sql_) && idle;
  // Inside a transaction the statement runs under a savepoint, sent with it
  // in one pipeline; the pipeline ends (EndPipeline) after its last result.
  const bool protect = connection_->Protects() && !IsTransactionControl(sql_);
  // A run that failed is undone, so may go again: under the savepoint, or
  // outside a transaction block (a failed statement commits nothing).
  const bool may_retry = protect || idle;
  Run run = RunOnce(protect, may_retry, outcome, error);
  if (run == Run::kStale) run = RunOnce(protect, false, outcome, error);
  if (run != Run::kDone) return false;
  if (DropsPreparedStatements(sql_)) {
    connection_->ClearCache(false);
  } else if (ChangesWhatNamesMean(sql_)) {
    connection_->ClearCache(true);
    connection_->ForgetLookups();
  }
  return true;
}

PostgresStatement::Run PostgresStatement::RunOnce(bool protect, bool may_retry,
                                                  ExecuteOutcome* outcome,
                                                  DatabaseError* error) {
  *outcome = ExecuteOutcome{};
  ++runs_;
  PGconn* conn = connection_->conn();
  // A statement a client's DISCARD or DEALLOCATE took is prepared afresh.
  if (prepared_ && !prepared_->on_server) prepared_.reset();
  // A text run again under its handle is kept prepared from this run on.
  if (!prepared_ && runs_ > 1 && connection_->cache_size() > 0) {
    prepared_ = std::make_shared<ServerStatement>();
    prepared_->sql = sql_;
    prepared_->name = connection_->NewName();
    prepared_->on_server = false;  // until its parse is done
  }
  bool parse = !prepared_ || !prepared_->on_server;
  if (parse && MayHoldParameters(sql_)) {
    // Described first, so that parameters are refused before any run.
    ServerStatementPtr described = connection_->PrepareOnServer(
        sql_, prepared_ ? prepared_->name : "", error);
    if (!described) {
      prepared_.reset();
      return Run::kFailed;
    }
    if (prepared_) {
      prepared_ = std::move(described);
      connection_->Remember(prepared_);
    } else {
      unnamed_ = std::move(described->description);
    }
    parse = false;
  }
  const std::string name = prepared_ ? prepared_->name : "";
  // Described before the run when the statement was: the lookups need the
  // connection idle.
  std::vector<ColumnDescription> columns;
  if (!parse && PQnfields(description()) > 0) columns = Columns(true);
  const bool sent =
      connection_->BeginPipeline(protect) &&
      (!parse || (PQsendPrepare(conn, name.c_str(), sql_.c_str(), 0, nullptr) &&
                  PQsendDescribePrepared(conn, name.c_str()))) &&
      PQsendQueryPrepared(conn, name.c_str(), 0, nullptr, nullptr, nullptr,
                          0) &&
      connection_->SendPipelineEnd();
  if (!sent) {
    *error = connection_->Error(nullptr);
    connection_->EndPipeline();
    return Run::kFailed;
  }
  const auto fail = [&](const PGresult* result) {
    *error = connection_->Error(result);
    connection_->Drain();
    connection_->EndPipeline();
    return Run::kFailed;
  };
  if (parse) {
    // The parse's result and the description, each ended by an empty one.
    Result parsed = connection_->Next();
    if (PQresultStatus(parsed.get()) != PGRES_COMMAND_OK) {
      if (prepared_) prepared_.reset();
      return fail(parsed.get());
    }
    connection_->Drain();
    if (prepared_) prepared_->on_server = true;
    Result described = connection_->Next();
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      connection_->Release(prepared_);
      prepared_.reset();
      return fail(described.get());
    }
    connection_->Drain();
    if (prepared_) {
      prepared_->description = std::move(described);
      connection_->Remember(prepared_);
    } else {
      unnamed_ = std::move(described);
    }
  }
  PQsetSingleRowMode(conn);
  Result result = connection_->Next();
  const ExecStatusType status = PQresultStatus(result.get());
  const bool rows = status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK;
  if (rows && parse && PQnfields(description()) > 0) {
    if (connection_->KnowsLookups(description())) {
      columns = Columns(false);
    } else {
      // The first run on a table or type the connection does not know: the
      // lookups wait for the connection, so the rows that came with the
      // reply are read into held_ first. A plain query, which may be run
      // again (its failure undoes it), takes the rows that have arrived, and
      // if more are to come is stopped and run again after the lookups. Any
      // other run is read up to the bound whatever its pace, so that its
      // description depends on its size alone: beyond the bound its columns
      // say what is known.
      const bool rerun = IsPlainQuery(sql_) && may_retry;
      if (status == PGRES_SINGLE_TUPLE) {
        first_ = std::move(result);
        streaming_ = true;
        connection_->SetStreaming(this);
      } else {
        connection_->Drain();
        connection_->EndPipeline();
      }
      if (!streaming_ || HoldRows(kLookupHoldBytes, !rerun)) {
        columns = Columns(true);
        outcome->returns_rows = true;
        outcome->columns = std::move(columns);
        return Run::kDone;
      }
      if (rerun) {
        const bool cancel = cancel_on_close_;
        cancel_on_close_ = true;
        CloseRows();
        cancel_on_close_ = cancel;
        connection_->LearnLookups(description());
        --runs_;
        return RunOnce(protect, false, outcome, error);
      }
      outcome->returns_rows = true;
      outcome->columns = Columns(false);
      return Run::kDone;
    }
  }
  switch (status) {
    case PGRES_SINGLE_TUPLE:
      first_ = std::move(result);
      streaming_ = true;
      connection_->SetStreaming(this);
      outcome->returns_rows = true;
      outcome->columns = std::move(columns);
      return Run::kDone;
    case PGRES_TUPLES_OK:  // no rows
      connection_->Drain();
      connection_->EndPipeline();
      outcome->returns_rows = true;
      outcome->columns = std::move(columns);
      return Run::kDone;
    case PGRES_COMMAND_OK:
      outcome->rows_changed = std::atoll(PQcmdTuples(result.get()));
      connection_->Drain();
      connection_->EndPipeline();
      return Run::kDone;
    case PGRES_EMPTY_QUERY:
      connection_->Drain();
      connection_->EndPipeline();
      *error = Refusal("the statement is empty", kStateSyntax);
      return Run::kFailed;
    default: {
      // A statement kept prepared that no longer fits its text: the
      // result's shape changed under it (0A000), or a client's DISCARD or
      // DEALLOCATE took it (26000).
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      const bool stale =
          !parse && state &&
          (std::string(state) == "0A000" || std::string(state) == "26000");
      const Run failed = fail(result.get());
      if (!stale) return failed;
      connection_->Drop(prepared_, std::string(state) == "0A000");
      connection_->Release(prepared_);
      prepared_.reset();
      runs_ = 0;
      return may_retry ? Run::kStale : Run::kFailed;
    }
  }
}

bool PostgresStatement::HoldRows(int64_t bound, bool wait) {
  PGconn* conn = connection_->conn();
  while (streaming_ && held_bytes_ <= bound) {
    if (!wait && !first_ && (!PQconsumeInput(conn) || PQisBusy(conn))) break;
    rowtext::ValueRow row;
    DatabaseError error;
    const StepResult step = ReadStream(&row, &error);
    if (step == StepResult::kEnd) break;
    if (step == StepResult::kError) {
      has_held_error_ = true;
      held_error_ = error;
      break;
    }
    for (const rowtext::FieldValue& value : row)
      held_bytes_ += value.text.size() + 8;
    held_.push_back(std::move(row));
  }
  return !streaming_;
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
  held_bytes_ = 0;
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

// The session's settings, made when a connection opens, in one round trip:
// the text forms the row text relies on (shortest exact floats, hex bytea,
// ISO dates, money in C's form for PlainMoney, and literals whose
// backslashes are plain characters, the SQL standard's rule, which the
// driver's quoting relies on), then the two the server may refuse:
// - client_connection_check_interval: should the gateway itself end
//   (killed, crashed) in the middle of a statement, the server stops the
//   statement within this interval instead of running it for ever
//   (PostgreSQL 14 and later; an older server refuses it, and it is left
//   out);
// - temp_file_limit (in kB): the server bounds the session's temporary files
//   itself, a setting only a superuser, or a role granted SET on it, may
//   make. A role that may not leaves the administrator's setting for it
//   (ALTER ROLE ... SET temp_file_limit), said once in the log.
// Each of the two is made in a block of its own that a refusal leaves
// without failing the rest, and the last query reads whether the limit
// holds. A server that cannot run the blocks gets the settings one at a
// time. *temp_limit_set tells whether temp_file_limit is the gateway's.
bool ApplySessionSettings(PGconn* conn, const DatabaseConfig& config,
                          bool* temp_limit_set, DatabaseError* error) {
  const std::string limit =
      std::to_string(std::max<int64_t>(1, config.max_temp_bytes / 1024));
  static const char kTextForms[] =
      "SET extra_float_digits = 1; SET bytea_output = 'hex';"
      " SET datestyle = 'ISO, YMD'; SET lc_monetary = 'C';"
      " SET standard_conforming_strings = on";
  static const char kCheckInterval[] =
      "SET client_connection_check_interval = 2000";
  const std::string temp_limit = "SET temp_file_limit = " + limit;
  const std::string together =
      std::string(kTextForms) + "; DO $dozod$BEGIN " + kCheckInterval +
      "; EXCEPTION WHEN OTHERS THEN NULL; END$dozod$; DO $dozod$BEGIN " +
      temp_limit +
      "; EXCEPTION WHEN OTHERS THEN NULL; END$dozod$;"
      " SELECT setting FROM pg_catalog.pg_settings"
      " WHERE name = 'temp_file_limit'";
  Result all(PQexec(conn, together.c_str()));
  if (PQresultStatus(all.get()) == PGRES_TUPLES_OK &&
      PQntuples(all.get()) == 1) {
    *temp_limit_set = limit == PQgetvalue(all.get(), 0, 0);
  } else {
    Result set(PQexec(conn, kTextForms));
    if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
      *error = ErrorOf(conn, set.get());
      return false;
    }
    Result check(PQexec(conn, kCheckInterval));
    Result temp(PQexec(conn, temp_limit.c_str()));
    *temp_limit_set = PQresultStatus(temp.get()) == PGRES_COMMAND_OK;
  }
  if (!*temp_limit_set) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      std::fprintf(stderr,
                   "dozod-gateway: the database role may not set "
                   "temp_file_limit; max_temp_bytes does not hold on "
                   "PostgreSQL, the server's temp_file_limit for the role "
                   "does (ALTER ROLE ... SET temp_file_limit)\n");
    }
  }
  return true;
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
    bool temp_limit_set = false;
    if (!ApplySessionSettings(conn, config_, &temp_limit_set, error))
      return nullptr;
    connection->set_temp_limit_set(temp_limit_set);
    return connection;
  }

 private:
  DatabaseConfig config_;
  std::string connection_;
};

}  // namespace

Status MakePostgresDatabase(const DatabaseConfig& config,
                            std::unique_ptr<Database>* database) {
  database->reset();
  char* parse_error = nullptr;
  PQconninfoOption* options =
      PQconninfoParse(config.connection.c_str(), &parse_error);
  if (!options) {
    const Status unread =
        Status::Failure("[database] connection cannot be read: " +
                        FirstLine(parse_error ? parse_error : "out of memory"));
    PQfreemem(parse_error);
    return unread;
  }
  bool has_password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::string(o->keyword) == "password" && o->val && *o->val)
      has_password = true;
  }
  PQconninfoFree(options);
  if (has_password) {
    return Status::Failure(
        "[database] connection holds a password; keep it in the libpq password "
        "file (~/.pgpass) instead");
  }
  *database = std::make_unique<PostgresDatabase>(config);
  return Status();
}

}  // namespace lm::gateway
