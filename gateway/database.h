// The one interface behind which each database engine answers: the services
// open a Connection on the configured Database and run Statements on it,
// without knowing which engine it is.
//
// Threads: a Database may be used from any thread; a Connection and its
// Statements are used by one thread at a time (their ODBC service's lock),
// but for Connection::Interrupt and CancelRequest. A Statement must not
// outlive its Connection.
//
// Limits (DatabaseConfig): a statement runs at most statement_timeout_ms
// for one request; no value larger than max_value_bytes and no row whose
// text exceeds max_row_bytes is copied out of the engine; the
// temporary files of one connection take at most max_temp_bytes; a
// connection that is closed rolls back its open transaction first.
#ifndef LM_GATEWAY_DATABASE_H_
#define LM_GATEWAY_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/row_text.h"
#include "common/status.h"
#include "gateway/gateway_config.h"

namespace lm::gateway {

// An error the engine reported, as the reply values carry it.
struct DatabaseError {
  int32_t code = 0;     // never 0 for an error
  std::string message;  // one line, beginning with its SQLSTATE and a blank
  // Where in the statement the engine places the error, as the character
  // (code point) from 1; 0 when it names no place.
  int32_t position = 0;
};

// The most bytes of the notices a statement reply carries (its error_text
// record holds 500).
inline constexpr size_t kNoticeBytes = 500;
// The most bytes of a request's notices the gateway keeps whole for a
// client to read after the reply (`@@DOZOD-NOTICES`, notice_rows.h).
inline constexpr size_t kWholeNoticeBytes = 1 << 20;

// The code of the gateway's own refusals (an empty text, several
// statements, parameters, a value beyond the limits), which no engine has a
// code for.
inline constexpr int32_t kRefusalCode = -1;

// One of the gateway's own refusals, with kRefusalCode and the SQLSTATE
// state (sql_states.h) in front of message.
DatabaseError Refusal(std::string_view message,
                      std::string_view state = "HY000");

// The refusal (54000) of what (a value, a row) of size bytes, larger than
// the limit of the configuration key.
DatabaseError TooLarge(const char* what, int64_t size, int32_t limit,
                       const char* key);

// The text of a statement stopped because its temporary storage (sorts,
// transient and temporary tables) would have passed max_bytes, the
// configuration's max_temp_bytes.
std::string TempStorageRefusal(int64_t max_bytes);

// Whether a row of count values is within the limits, asked before any
// value is copied out of the engine: each value's own bytes (a blob's bytes,
// not its hex form) at most max_value_bytes, and the row's text (a blob as
// its hex form) at most max_row_bytes. text_size_of(i) gives the bytes value
// i takes in the row text (0 for NULL), is_blob(i) whether it is a blob
// (its text the bytea hex form, `\x` and two digits a byte). False with the
// refusal in *error when it is not.
template <class SizeOf, class IsBlob>
bool RowWithinLimits(int count, SizeOf text_size_of, IsBlob is_blob,
                     const DatabaseConfig& config, DatabaseError* error) {
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t text = text_size_of(i);
    const int64_t size = is_blob(i) && text >= 2 ? (text - 2) / 2 : text;
    if (size > config.max_value_bytes) {
      *error =
          TooLarge("a value", size, config.max_value_bytes, "max_value_bytes");
      return false;
    }
    total += text;
  }
  if (total > config.max_row_bytes) {
    *error = TooLarge("a row", total, config.max_row_bytes, "max_row_bytes");
    return false;
  }
  return true;
}

// One result column, described as display_column lists it.
struct ColumnDescription {
  std::string name;
  std::string type_name;
  int32_t sql_type = 12;  // ODBC SQL type code
  int32_t column_size = 0;
  int32_t decimal_digits = 0;
  int32_t nullable = 2;  // 0 no, 1 yes, 2 unknown
};

struct ExecuteOutcome {
  bool returns_rows = false;
  int64_t rows_changed = 0;                // when !returns_rows
  std::vector<ColumnDescription> columns;  // when returns_rows
};

enum class StepResult { kRow, kEnd, kError };

class Statement {
 public:
  virtual ~Statement() = default;
  // The SQL text it was prepared from.
  virtual const std::string& sql() const = 0;
  // The result columns as known before running; empty when the statement
  // returns no rows.
  virtual std::vector<ColumnDescription> Describe() = 0;
  // Runs the statement from its start, dropping the rows of an earlier run.
  virtual bool Execute(ExecuteOutcome* outcome, DatabaseError* error) = 0;
  // The next row of the last run. A row too large for the limits is an
  // error, found before its values are copied.
  virtual StepResult NextRow(rowtext::ValueRow* row, DatabaseError* error) = 0;
  // The same row appended to *line as its line of the row text (its fields
  // escaped, a tab between two, a newline at its end: rowtext::AppendRow);
  // nothing is appended at the end of the rows or on an error. This one
  // reads the row with NextRow; an engine may write the text straight from
  // its own buffers, with no value copied on the way.
  virtual StepResult NextRowText(std::string* line, DatabaseError* error);
  // The same, but with the row's binary values in base64
  // (rowtext::AppendBase64Field) when the line comes out longer than limit
  // bytes that way (*base64 true); otherwise the line NextRowText writes.
  // This one never writes base64: only an engine knows which of its values
  // are binary.
  virtual StepResult NextRowTextBase64Over(size_t limit, std::string* line,
                                           bool* base64, DatabaseError* error);
  // Drops the rows of the last run (ends the engine's read, if any).
  virtual void CloseRows() = 0;
};

class Connection {
 public:
  // Rolls back an open transaction (its locks go with it) and closes.
  virtual ~Connection() = default;
  // Starts the time of one request (SQLExecute, a fetch trip, a catalog
  // call): the statements it runs are stopped after statement_timeout_ms.
  virtual void BeginRequest() = 0;
  // Stops whatever statement runs now, from any thread (the connection is
  // about to be closed); harmless when nothing runs.
  virtual void Interrupt() = 0;
  // Stops the statements of the current request (the one begun by the last
  // BeginRequest), from any thread, at its client's wish (SQLCancel); the
  // next BeginRequest ends its effect, and the connection serves on. A
  // statement it stopped fails with the engine's cancel (PostgreSQL's 57014
  // in its own words, SQLite's interrupt); harmless when nothing runs.
  virtual void CancelRequest() = 0;
  // The engine's name and version, e.g. "SQLite 3.40.1".
  virtual std::string engine() const = 0;
  // The session setting on_error (docs/information_format.md, "Session
  // settings"): true (the default), a statement that fails inside a
  // transaction is undone alone and the transaction goes on; false, the
  // transaction is left as the engine leaves it (PostgreSQL: aborted until
  // a rollback). SQLite undoes a failed statement alone either way.
  virtual void SetStatementRollback(bool on) { (void)on; }
  // The engine's notices since the last BeginRequest, one line each
  // ("01000 INFO:  hello"), whole lines within kNoticeBytes; then forgotten.
  virtual std::string TakeNotices() { return std::string(); }
  // The same notices whole, one line each without its newline, as many as
  // fit in kWholeNoticeBytes; taken before TakeNotices, which forgets them
  // too.
  virtual std::vector<std::string> TakeWholeNotices() { return {}; }
  // Whether the connection to the engine is gone (the server ended it, or
  // went away with its machine): no command can run on it any more, and its
  // service opens a new one before the next statement. Asks without
  // waiting and sends nothing; false while a result is being read (the read
  // meets the loss itself). Never true for SQLite.
  virtual bool Lost() { return false; }
  // Whether a transaction block was open on the connection when it was last
  // known to be up: for a lost connection, whether work of an unfinished
  // transaction was lost with it.
  virtual bool InTransaction() { return false; }
  // Prepares one statement. nullptr with *error when the text is empty,
  // holds more than one statement, has parameters, or the engine refuses it.
  virtual std::unique_ptr<Statement> Prepare(const std::string& sql,
                                             DatabaseError* error) = 0;
  // Prepares one statement that is run at once (SQLExecute without
  // SQLPrepare): an engine may check it with its first run instead, in the
  // same round trip, so that *error then comes from Execute. The same
  // refusals either way.
  virtual std::unique_ptr<Statement> PrepareToRun(const std::string& sql,
                                                  DatabaseError* error) {
    return Prepare(sql, error);
  }
  // The tables and views whose names match the LIKE pattern (escape `\`,
  // an empty pattern matches all), as rows of the ODBC SQLTables columns.
  virtual bool Tables(const std::string& table_pattern,
                      std::vector<rowtext::ValueRow>* rows,
                      DatabaseError* error) = 0;
  // The columns of the matching tables whose names match column_pattern, as
  // rows of the ODBC SQLColumns columns.
  virtual bool Columns(const std::string& table_pattern,
                       const std::string& column_pattern,
                       std::vector<rowtext::ValueRow>* rows,
                       DatabaseError* error) = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // Opens a new connection of its own.
  virtual std::unique_ptr<Connection> Open(DatabaseError* error) = 0;

  // Whether the ODBC services read the next trip of a result ahead
  // (DatabaseConfig::read_ahead).
  bool read_ahead() const { return read_ahead_; }
  void set_read_ahead(bool on) { read_ahead_ = on; }

  // The requests and read-aheads of all services that work on the database
  // now (OdbcService's BeginRunning to EndRunning); a trip is read ahead
  // only while fewer than max_busy others do (DatabaseConfig's
  // max_busy_for_read_ahead; 0 there is half the processors the gateway may
  // use).
  void set_max_busy_for_read_ahead(int max_busy) {
    max_busy_for_read_ahead_ = max_busy;
  }
  void BeginBusy() { busy_.fetch_add(1, std::memory_order_relaxed); }
  void EndBusy() { busy_.fetch_sub(1, std::memory_order_relaxed); }
  // Whether a caller that is itself busy (self_busy) may read a trip ahead.
  bool RoomToReadAhead(bool self_busy) const {
    const int others =
        busy_.load(std::memory_order_relaxed) - (self_busy ? 1 : 0);
    return others < max_busy_for_read_ahead_;
  }

 private:
  bool read_ahead_ = true;
  int max_busy_for_read_ahead_ = 1 << 20;
  std::atomic<int> busy_{0};
};

// The bound of Database::RoomToReadAhead that config gives.
int MaxBusyForReadAhead(const DatabaseConfig& config);

// The configured database in *database. A failure, with *database null,
// when the configuration cannot work (for example a password in the
// connection string); no connection is opened here.
Status MakeDatabase(const DatabaseConfig& config,
                    std::unique_ptr<Database>* database);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_DATABASE_H_
