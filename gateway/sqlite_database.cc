// SQLite connections, statements and catalog queries.
#include "gateway/sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/base64.h"
#include "common/hex.h"
#include "gateway/sql_states.h"
#include "gateway/sql_types.h"
#include "gateway/sqlite_temp_limit.h"

namespace lm::gateway {
namespace {

// What SQLite's length limit allows beyond max_value_bytes: the rest of a
// stored row's record beside its largest value.
constexpr int kRecordRoom = 65536;

// The error of the last call on db, its SQLSTATE decided from the extended
// result code.
DatabaseError ErrorOf(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db);
  return DatabaseError{code,
                       WithSqlState(SqliteSqlState(code), sqlite3_errmsg(db))};
}

// The character (from 1) of text that its byte offset begins; 0 for an
// offset SQLite did not give (-1) or one past the text.
int32_t CharacterAt(const std::string& text, int offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= text.size()) return 0;
  int32_t characters = 1;
  for (int i = 0; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++characters;
  }
  return characters;
}

// How many virtual machine steps run between two looks at the clock.
constexpr int kProgressSteps = 1000;

// The shortest text that reads back as the same double; NaN and the
// infinities as PostgreSQL writes them.
std::string DoubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

rowtext::FieldValue ReadField(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return rowtext::FieldValue::Null();
    case SQLITE_INTEGER:
      return rowtext::FieldValue::Text(
          std::to_string(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return rowtext::FieldValue::Text(
          DoubleText(sqlite3_column_double(stmt, i)));
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(stmt, i);
      const int size = sqlite3_column_bytes(stmt, i);
      return rowtext::FieldValue::Text(rowtext::HexForm(
          std::string_view(static_cast<const char*>(data), data ? size : 0)));
    }
    default: {  // SQLITE_TEXT
      const unsigned char* text = sqlite3_column_text(stmt, i);
      const int size = sqlite3_column_bytes(stmt, i);
      return rowtext::FieldValue::Text(
          std::string(reinterpret_cast<const char*>(text), text ? size : 0));
    }
  }
}

// Appends value i of the current row as its field of the row text, as
// rowtext::AppendRow writes ReadField's value: a number's digits and a
// blob's hex form need no escape but the form's backslash, a text's bytes
// are escaped from the engine's own buffer.
void AppendFieldText(sqlite3_stmt* stmt, int i, std::string* out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      out->append("\\N");
      return;
    case SQLITE_INTEGER: {
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits,
                                           sqlite3_column_int64(stmt, i));
      out->append(digits, ec == std::errc() ? end : digits);
      return;
    }
    case SQLITE_FLOAT:
      out->append(DoubleText(sqlite3_column_double(stmt, i)));
      return;
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(stmt, i);
      const int size = sqlite3_column_bytes(stmt, i);
      out->append("\\\\x");  // the hex form's `\x`, its backslash escaped
      AppendHex(
          std::string_view(static_cast<const char*>(data), data ? size : 0),
          HexCase::kLower, out);
      return;
    }
    default: {  // SQLITE_TEXT
      const unsigned char* text = sqlite3_column_text(stmt, i);
      const int size = sqlite3_column_bytes(stmt, i);
      rowtext::AppendEscapedField(
          std::string_view(reinterpret_cast<const char*>(text),
                           text ? size : 0),
          out);
      return;
    }
  }
}

// The pragmas a client may give an argument or a value: the ones that ask
// about the schema or check the file, and the settings that change nothing
// but the client's own connection. Every other pragma with a value is
// refused (temp_store_directory and data_store_directory, heap limits,
// threads and mmap_size change the process or reach files; cache_size,
// locking_mode, journal_mode, writable_schema, trusted_schema and the like
// would let one client take memory, hold the file or undo the doors below);
// a pragma without a value only reads.
constexpr const char* kPragmasWithValues[] = {
    "table_info",
    "table_xinfo",
    "table_list",
    "index_info",
    "index_xinfo",
    "index_list",
    "foreign_key_list",
    "foreign_key_check",
    "integrity_check",
    "quick_check",
    "wal_checkpoint",
    "optimize",
    "foreign_keys",
    "defer_foreign_keys",
    "recursive_triggers",
    "case_sensitive_like",
    "query_only",
    "automatic_index",
    "busy_timeout",
    "ignore_check_constraints",
    "reverse_unordered_selects",
    "short_column_names",
    "full_column_names",
    "count_changes",
    "empty_result_callbacks",
    "cell_size_check",
    "analysis_limit",
    "incremental_vacuum",
};

// The SQL functions no client may call: the FTS3 tokenizer registry (its
// one-argument form gives out a pointer, its two-argument form takes one),
// extension loading, and file access functions of the command-line shell,
// refused here too should a build ever carry them.
constexpr const char* kRefusedFunctions[] = {
    "fts3_tokenizer", "load_extension", "readfile", "writefile", "edit",
};

// Refuses ATTACH of any named file or in-memory database (VACUUM INTO
// attaches its target this way), so that SQL reaches no file but the
// configured one and makes no database of its own in the gateway's memory;
// only the private temporary database of a plain VACUUM (the empty name) is
// allowed. Refuses the pragmas and functions above.
int Authorize(void*, int action, const char* first, const char* second,
              const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      return first && std::strcmp(first, "") == 0 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (!second) return SQLITE_OK;
      for (const char* name : kPragmasWithValues) {
        if (first && sqlite3_stricmp(first, name) == 0) return SQLITE_OK;
      }
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      for (const char* name : kRefusedFunctions) {
        if (second && sqlite3_stricmp(second, name) == 0) return SQLITE_DENY;
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// A statement of the connection's own (catalog queries), finalized on scope
// exit.
class Query {
 public:
  Query(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  bool Bind(int index, const std::string& text) {
    return sqlite3_bind_text(stmt_, index, text.data(),
                             static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string PatternOrAll(const std::string& pattern) {
  return pattern.empty() ? std::string("%") : pattern;
}

// What a connection's statements need of it: the limits, and the error of
// the last call in the gateway's words when the connection stopped it.
class Limits {
 public:
  virtual ~Limits() = default;
  virtual const DatabaseConfig& config() const = 0;
  virtual DatabaseError Error() const = 0;
  // After a statement that failed has been reset.
  virtual void AfterError() = 0;
};

class SqliteStatement : public Statement {
 public:
  SqliteStatement(sqlite3* db, Limits* limits, sqlite3_stmt* stmt,
                  std::string sql)
      : db_(db), limits_(limits), stmt_(stmt), sql_(std::move(sql)) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  const std::string& sql() const override { return sql_; }

  std::vector<ColumnDescription> Describe() override {
    std::vector<ColumnDescription> columns;
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) columns.push_back(DescribeColumn(i));
    return columns;
  }

  bool Execute(ExecuteOutcome* outcome, DatabaseError* error) override {
    CloseRows();
    *outcome = ExecuteOutcome{};
    const sqlite3_int64 changes_before = sqlite3_total_changes64(db_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      first_types_.clear();
      for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
        first_types_.push_back(sqlite3_column_type(stmt_, i));
      }
      pending_ok_ = ReadRow(&pending_, &pending_error_);
      has_pending_ = true;
      rows_open_ = true;
      outcome->returns_rows = true;
      outcome->columns = Describe();
      return true;
    }
    if (rc == SQLITE_DONE) {
      const bool returns_rows = sqlite3_column_count(stmt_) > 0;
      outcome->returns_rows = returns_rows;
      if (returns_rows) {
        outcome->columns = Describe();
      } else if (sqlite3_total_changes64(db_) != changes_before) {
        outcome->rows_changed = sqlite3_changes64(db_);
      }
      sqlite3_reset(stmt_);
      return true;
    }
    *error = limits_->Error();
    sqlite3_reset(stmt_);
    limits_->AfterError();
    return false;
  }

  StepResult NextRow(rowtext::ValueRow* row, DatabaseError* error) override {
    if (has_pending_) {
      has_pending_ = false;
      if (!pending_ok_) {
        *error = pending_error_;
        return StepResult::kError;
      }
      *row = std::move(pending_);
      return StepResult::kRow;
    }
    if (!rows_open_) return StepResult::kEnd;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      return ReadRow(row, error) ? StepResult::kRow : StepResult::kError;
    }
    rows_open_ = false;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_);
      return StepResult::kEnd;
    }
    *error = limits_->Error();
    sqlite3_reset(stmt_);
    limits_->AfterError();
    return StepResult::kError;
  }

  StepResult NextRowText(std::string* line, DatabaseError* error) override {
    bool base64 = false;
    return NextLine(0, line, &base64, error);
  }

  StepResult NextRowTextBase64Over(size_t limit, std::string* line,
                                   bool* base64,
                                   DatabaseError* error) override {
    return NextLine(limit, line, base64, error);
  }

  void CloseRows() override {
    if (rows_open_) sqlite3_reset(stmt_);
    rows_open_ = false;
    has_pending_ = false;
    pending_.clear();
    first_types_.clear();
  }

 private:
  // The next row's line appended to *line; with base64_over > 0 its blobs
  // in base64 (*base64) when the line is longer than base64_over that way.
  StepResult NextLine(size_t base64_over, std::string* line, bool* base64,
                      DatabaseError* error) {
    *base64 = false;
    if (has_pending_) {
      // The first row, read to learn the storage classes: its blobs are
      // the fields of class BLOB, in their hex form.
      const size_t start = line->size();
      const StepResult step = Statement::NextRowText(line, error);
      if (step != StepResult::kRow || base64_over == 0 ||
          line->size() - start <= base64_over) {
        return step;
      }
      std::string dense;
      if (PendingLineInBase64(line->substr(start), &dense) &&
          dense.size() > base64_over) {
        line->resize(start);
        line->append(dense);
        *base64 = true;
      }
      return step;
    }
    if (!rows_open_) return StepResult::kEnd;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      if (!RowFits(error)) return StepResult::kError;
      if (base64_over == 0) {
        AppendLine(false, line);
        return StepResult::kRow;
      }
      // The blobs' base64 alone, with the other values' bytes and the
      // tabs, passes the bound: no need to write the hex line first.
      const size_t start = line->size();
      if (Base64LineAtLeast() > base64_over) {
        AppendLine(true, line);
        *base64 = true;
        return StepResult::kRow;
      }
      AppendLine(false, line);
      if (line->size() - start > base64_over && HasBlob()) {
        std::string dense;
        AppendLine(true, &dense);
        if (dense.size() > base64_over) {
          line->resize(start);
          line->append(dense);
          *base64 = true;
        }
      }
      return StepResult::kRow;
    }
    rows_open_ = false;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_);
      return StepResult::kEnd;
    }
    *error = limits_->Error();
    sqlite3_reset(stmt_);
    limits_->AfterError();
    return StepResult::kError;
  }

  // The line of the first row (written from pending_ and first_types_)
  // with its blobs in base64; false when it has none.
  bool PendingLineInBase64(std::string_view hex_line, std::string* dense) {
    bool any = false;
    size_t i = 0;
    for (size_t begin = 0; begin < hex_line.size(); ++i) {
      size_t end = hex_line.find_first_of("\t\n", begin);
      if (end == std::string_view::npos) end = hex_line.size();
      const std::string_view field = hex_line.substr(begin, end - begin);
      std::string bytes;
      // A blob's field is its hex form with the backslash escaped.
      if (i < first_types_.size() && first_types_[i] == SQLITE_BLOB &&
          field.substr(0, 3) == "\\\\x" &&
          AppendBytesOfHex(field.substr(3), &bytes)) {
        rowtext::AppendBase64Field(bytes, dense);
        any = true;
      } else {
        dense->append(field);
      }
      if (end < hex_line.size()) dense->push_back(hex_line[end]);
      begin = end + 1;
    }
    return any;
  }

  // The current row's line: its blobs in hex, or in base64.
  void AppendLine(bool base64, std::string* line) {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      if (i > 0) line->push_back('\t');
      if (base64 && sqlite3_column_type(stmt_, i) == SQLITE_BLOB) {
        const void* data = sqlite3_column_blob(stmt_, i);
        const int size = sqlite3_column_bytes(stmt_, i);
        rowtext::AppendBase64Field(
            std::string_view(static_cast<const char*>(data), data ? size : 0),
            line);
      } else {
        AppendFieldText(stmt_, i, line);
      }
    }
    line->push_back('\n');
  }

  // At most the length of the current row's line with its blobs in base64:
  // the blobs' forms, a byte for every other value byte (none is shorter
  // escaped), one for a number or NULL, the tabs and the newline.
  size_t Base64LineAtLeast() {
    const int count = sqlite3_column_count(stmt_);
    size_t size = static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
      // The bytes of a blob or text only: asking them of a number would
      // turn it into text.
      const int type = sqlite3_column_type(stmt_, i);
      if (type == SQLITE_BLOB) {
        size +=
            rowtext::kBase64FieldMark.size() +
            Base64Length(static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
      } else if (type == SQLITE_TEXT) {
        size += static_cast<size_t>(sqlite3_column_bytes(stmt_, i));
      } else {
        size += 1;
      }
    }
    return size;
  }

  bool HasBlob() {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      if (sqlite3_column_type(stmt_, i) == SQLITE_BLOB) return true;
    }
    return false;
  }

  // The current row into *row; false with *error, and nothing copied, when
  // a value or the whole row is larger than the limits allow. A blob's text
  // is its hex form (the row's size), its value its bytes.
  bool ReadRow(rowtext::ValueRow* row, DatabaseError* error) {
    if (!RowFits(error)) return false;
    const int count = sqlite3_column_count(stmt_);
    row->clear();
    row->reserve(count);
    for (int i = 0; i < count; ++i) row->push_back(ReadField(stmt_, i));
    return true;
  }

  // Whether the current row is within the limits; false with *error when
  // a value or the whole row is larger than they allow.
  bool RowFits(DatabaseError* error) {
    const DatabaseConfig& config = limits_->config();
    const int count = sqlite3_column_count(stmt_);
    const auto size_of = [this](int i) -> int64_t {
      switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_NULL:
          return 0;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          return 24;
        case SQLITE_BLOB:
          return 2 + 2 * static_cast<int64_t>(sqlite3_column_bytes(stmt_, i));
        default:
          return sqlite3_column_bytes(stmt_, i);
      }
    };
    const auto is_blob = [this](int i) {
      return sqlite3_column_type(stmt_, i) == SQLITE_BLOB;
    };
    return RowWithinLimits(count, size_of, is_blob, config, error);
  }

  ColumnDescription DescribeColumn(int i) {
    ColumnDescription column;
    const char* name = sqlite3_column_name(stmt_, i);
    column.name = name ? name : "";
    const char* declared = sqlite3_column_decltype(stmt_, i);
    SqlType type;
    if (declared && *declared) {
      column.type_name = declared;
      type = TypeOfDeclared(declared);
    } else {
      // No declared type: the storage class of the first row, TEXT when
      // there is none (no row read, or NULL).
      const int storage = i < static_cast<int>(first_types_.size())
                              ? first_types_[i]
                              : SQLITE_NULL;
      switch (storage) {
        case SQLITE_INTEGER:
          column.type_name = "INTEGER";
          type = MakeSqlType(kSqlBigInt);
          break;
        case SQLITE_FLOAT:
          column.type_name = "REAL";
          type = MakeSqlType(kSqlDouble);
          break;
        case SQLITE_BLOB:
          column.type_name = "BLOB";
          type = MakeSqlType(kSqlVarBinary);
          break;
        default:
          column.type_name = "TEXT";
          type = MakeSqlType(kSqlLongVarChar);
          break;
      }
    }
    column.sql_type = type.code;
    column.column_size = type.column_size;
    column.decimal_digits = type.decimal_digits < 0 ? 0 : type.decimal_digits;
    column.nullable = Nullability(i, declared);
    return column;
  }

  // 0 or 1 for a column taken straight from a table, 2 for an expression.
  int32_t Nullability(int i, const char* declared) {
    const char* db_name = sqlite3_column_database_name(stmt_, i);
    const char* table = sqlite3_column_table_name(stmt_, i);
    const char* origin = sqlite3_column_origin_name(stmt_, i);
    if (!db_name || !table || !origin) return 2;
    int not_null = 0;
    int primary_key = 0;
    if (sqlite3_table_column_metadata(db_, db_name, table, origin, nullptr,
                                      nullptr, &not_null, &primary_key,
                                      nullptr) != SQLITE_OK) {
      return 2;
    }
    // An INTEGER PRIMARY KEY is the rowid, which is never NULL.
    if (primary_key && declared && sqlite3_stricmp(declared, "INTEGER") == 0)
      return 0;
    return not_null ? 0 : 1;
  }

  sqlite3* db_;
  Limits* limits_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool rows_open_ = false;    // a run is between its first and last row
  bool has_pending_ = false;  // pending_ was read and not yet handed out
  bool pending_ok_ = true;    // false: the first row was too large
  rowtext::ValueRow pending_;
  DatabaseError pending_error_;
  std::vector<int> first_types_;  // storage classes of the first row
};

class SqliteConnection : public Connection, public Limits {
 public:
  // temp_limit is the VFS db was opened through; it goes after db is
  // closed.
  SqliteConnection(sqlite3* db, const DatabaseConfig& config,
                   std::unique_ptr<TempStorageLimit> temp_limit)
      : temp_limit_(std::move(temp_limit)), db_(db), config_(config) {
    sqlite3_progress_handler(db_, kProgressSteps, &SqliteConnection::Progress,
                             this);
  }
  // Rolls back what is open (a client that ends inside BEGIN IMMEDIATE
  // must not keep the write lock), then closes. The time limit and an
  // earlier interrupt must not stop the rollback itself.
  ~SqliteConnection() override {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db_);
  }

  const DatabaseConfig& config() const override { return config_; }

  DatabaseError Error() const override {
    DatabaseError error = ErrorOf(db_);
    if ((error.code & 0xff) == SQLITE_INTERRUPT) {
      if (interrupted_.load()) {
        error.message = WithSqlState(
            kStateStopped,
            "the statement was stopped: its connection is closing");
      } else if (cancelled_.load()) {
        error.message =
            WithSqlState(kStateStopped,
                         "the statement was canceled at its client's request");
      } else if (timed_out_) {
        error.message = WithSqlState(
            kStateStopped, "the statement was stopped: it ran longer than " +
                               std::to_string(config_.statement_timeout_ms) +
                               " ms (statement_timeout_ms)");
      }
    } else if ((error.code & 0xff) == SQLITE_FULL && temp_limit_->refused()) {
      error.message = WithSqlState(kStateTempStorage,
                                   TempStorageRefusal(config_.max_temp_bytes));
    } else if ((error.code & 0xff) == SQLITE_TOOBIG) {
      error.message += " (more than the " +
                       std::to_string(config_.max_value_bytes) +
                       " bytes of max_value_bytes)";
    }
    return error;
  }

  // A statement stopped by the temporary storage bound may leave the
  // connection's temporary database at the size it reached, its pages free
  // again but the file's bytes still counted, so that the session's next
  // sort would be refused at once. When no temporary table is left and no
  // transaction is open, the temporary database is closed (and its file
  // deleted; SQLite makes it afresh when needed) by setting temp_store
  // away and back, the one way SQLite offers; the gateway's own pragma, so
  // past the authorizer that refuses it to clients.
  void AfterError() override {
    if (!temp_limit_->refused() || temp_limit_->used_bytes() == 0 ||
        !sqlite3_get_autocommit(db_)) {
      return;
    }
    {
      Query temp_tables(db_, "SELECT count(*) FROM temp.sqlite_schema");
      if (!temp_tables.get() || sqlite3_step(temp_tables.get()) != SQLITE_ROW ||
          sqlite3_column_int64(temp_tables.get(), 0) != 0) {
        return;
      }
    }
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA temp_store = DEFAULT; PRAGMA temp_store = FILE",
                 nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db_, Authorize, nullptr);
  }

  void BeginRequest() override {
    timed_out_ = false;
    temp_limit_->ClearRefused();
    cancelled_.store(false);
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(config_.statement_timeout_ms);
  }

  // From another thread, while the connection is open: sqlite3_interrupt
  // needs no connection mutex.
  void Interrupt() override {
    interrupted_.store(true);
    sqlite3_interrupt(db_);
  }

  // From another thread, as Interrupt; the progress handler stops a
  // statement of the request that has not reached the engine yet.
  void CancelRequest() override {
    cancelled_.store(true);
    sqlite3_interrupt(db_);
  }

  std::string engine() const override {
    return std::string("SQLite ") + sqlite3_libversion();
  }

  std::unique_ptr<Statement> Prepare(const std::string& sql,
                                     DatabaseError* error) override {
    if (sql.size() >
        static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, -1))) {
      *error = Refusal("the statement is too long", kStateTooLarge);
      return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0,
                           &stmt, &tail) != SQLITE_OK) {
      *error = Error();
      error->position = CharacterAt(sql, sqlite3_error_offset(db_));
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (!stmt) {
      *error = Refusal("the statement is empty", kStateSyntax);
      return nullptr;
    }
    auto statement = std::make_unique<SqliteStatement>(db_, this, stmt, sql);
    // Whatever follows the first statement may be white space and comments
    // only: a second statement would otherwise be dropped unseen.
    const char* end = sql.data() + sql.size();
    if (tail && tail < end) {
      sqlite3_stmt* next = nullptr;
      const int rc = sqlite3_prepare_v3(db_, tail, static_cast<int>(end - tail),
                                        0, &next, nullptr);
      const bool more = rc != SQLITE_OK || next != nullptr;
      sqlite3_finalize(next);
      if (more) {
        *error = Refusal("only one statement can be run at a time",
                         kStateUnsupported);
        return nullptr;
      }
    }
    if (sqlite3_bind_parameter_count(stmt) > 0) {
      *error =
          Refusal("statement parameters are not supported", kStateUnsupported);
      return nullptr;
    }
    return statement;
  }

  bool Tables(const std::string& table_pattern,
              std::vector<rowtext::ValueRow>* rows,
              DatabaseError* error) override {
    Query query(db_,
                "SELECT name, type FROM sqlite_schema"
                " WHERE type IN ('table', 'view')"
                " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                " AND name LIKE ?1 ESCAPE '\\' ORDER BY name");
    if (!query.get() || !query.Bind(1, PatternOrAll(table_pattern))) {
      *error = Error();
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
      rowtext::ValueRow row;
      row.push_back(rowtext::FieldValue::Null());  // TABLE_CAT
      row.push_back(rowtext::FieldValue::Null());  // TABLE_SCHEM
      row.push_back(ReadField(query.get(), 0));
      const rowtext::FieldValue type = ReadField(query.get(), 1);
      row.push_back(
          rowtext::FieldValue::Text(type.text == "view" ? "VIEW" : "TABLE"));
      row.push_back(rowtext::FieldValue::Null());  // REMARKS
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      *error = Error();
      return false;
    }
    return true;
  }

  bool Columns(const std::string& table_pattern,
               const std::string& column_pattern,
               std::vector<rowtext::ValueRow>* rows,
               DatabaseError* error) override {
    Query query(
        db_,
        "SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk,"
        " p.cid FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p"
        " WHERE m.type IN ('table', 'view')"
        " AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
        " AND m.name LIKE ?1 ESCAPE '\\' AND p.name LIKE ?2 ESCAPE '\\'"
        " ORDER BY m.name, p.cid");
    if (!query.get() || !query.Bind(1, PatternOrAll(table_pattern)) ||
        !query.Bind(2, PatternOrAll(column_pattern))) {
      *error = Error();
      return false;
    }
    sqlite3_stmt* stmt = query.get();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const rowtext::FieldValue declared = ReadField(stmt, 2);
      const bool rowid_alias =
          sqlite3_column_int(stmt, 5) != 0 &&
          sqlite3_stricmp(declared.text.c_str(), "INTEGER") == 0;
      const bool nullable = sqlite3_column_int(stmt, 3) == 0 && !rowid_alias;
      rowtext::ValueRow row;
      row.push_back(rowtext::FieldValue::Null());  // TABLE_CAT
      row.push_back(rowtext::FieldValue::Null());  // TABLE_SCHEM
      row.push_back(ReadField(stmt, 0));           // TABLE_NAME
      row.push_back(ReadField(stmt, 1));           // COLUMN_NAME
      AppendColumnFields(TypeOfDeclared(declared.text), declared.text, nullable,
                         ReadField(stmt, 4), sqlite3_column_int(stmt, 6) + 1,
                         &row);
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      *error = Error();
      return false;
    }
    return true;
  }

 private:
  // Stops the running statement when its request's time is up, its client
  // cancelled it, or the connection is closing.
  static int Progress(void* self) {
    auto* connection = static_cast<SqliteConnection*>(self);
    if (connection->interrupted_.load() || connection->cancelled_.load()) {
      return 1;
    }
    if (std::chrono::steady_clock::now() > connection->deadline_) {
      connection->timed_out_ = true;
      return 1;
    }
    return 0;
  }

  // Declared first, so that it is destroyed after the destructor's body
  // has closed db_.
  std::unique_ptr<TempStorageLimit> temp_limit_;
  sqlite3* db_;
  DatabaseConfig config_;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::time_point::max();
  bool timed_out_ = false;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> cancelled_{false};  // CancelRequest, until BeginRequest
};

class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(const DatabaseConfig& config) : config_(config) {}

  std::unique_ptr<Connection> Open(DatabaseError* error) override {
    sqlite3* db = nullptr;
    // Without SQLite's own connection mutex: a connection is used by one
    // thread at a time (its ODBC service's lock, which the service's
    // read-ahead takes too), and the one call from another thread,
    // sqlite3_interrupt, is made only while the connection is open (the
    // service clears its pointer to it, under a lock of its own, before the
    // connection is closed).
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (config_.create) flags |= SQLITE_OPEN_CREATE;
    // Every file through a VFS of the connection's own, which bounds its
    // temporary files to max_temp_bytes. The bound holds only when SQLite
    // keeps temporary storage in files (temp_store is set below, and no
    // client may change it).
    if (!TempStorageLimit::TemporaryStorageCanBeFiles()) {
      *error = Refusal(
          "this SQLite keeps temporary storage in memory (built with "
          "SQLITE_TEMP_STORE=3), where max_temp_bytes cannot bound it");
      return nullptr;
    }
    auto temp_limit =
        std::make_unique<TempStorageLimit>(config_.max_temp_bytes);
    if (!temp_limit->ok()) {
      *error = Refusal("the temporary storage bound cannot be set up");
      return nullptr;
    }
    const int rc = sqlite3_open_v2(config_.path.c_str(), &db, flags,
                                   temp_limit->vfs_name());
    if (rc != SQLITE_OK) {
      *error = db ? ErrorOf(db)
                  : DatabaseError{rc, WithSqlState(SqliteSqlState(rc),
                                                   sqlite3_errstr(rc))};
      sqlite3_close_v2(db);
      return nullptr;
    }
    auto connection =
        std::make_unique<SqliteConnection>(db, config_, std::move(temp_limit));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, config_.busy_timeout_ms);
    // The doors SQL could reach memory, other files or the process through
    // (gateway/README.md lists them): the defensive flags, no untrusted
    // schema functions, no writable schema, no extension loading, no FTS3
    // tokenizer pointers.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    // No value much larger than the limits: SQLite's length limit bounds a
    // stored row's record too, so it is the larger of max_value_bytes with
    // room for the rest of a record and max_row_bytes (a row the gateway
    // may hand out); a value between it and max_value_bytes is refused when
    // it is read, with max_value_bytes named. The statement text is bounded
    // by max_statement_bytes. Columns,
    // expression depth, compound terms and function arguments held at
    // SQLite's usual defaults even when a build raises them; no helper
    // threads (PRAGMA threads is refused as well).
    sqlite3_limit(
        db, SQLITE_LIMIT_LENGTH,
        std::max(config_.max_value_bytes + kRecordRoom, config_.max_row_bytes));
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH,
                  static_cast<int>(std::min<int64_t>(
                      config_.max_statement_bytes, INT32_MAX)));
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 2000);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 1000);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 500);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 127);
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
    // Temporary tables, sorts and transient tables in files, where the
    // connection's VFS counts them (in memory nothing would bound them but
    // the statement time); the pragma is refused to clients.
    sqlite3_exec(db, "PRAGMA temp_store = FILE", nullptr, nullptr, nullptr);
    if (!config_.journal_mode.empty()) {
      // The mode comes from the checked configuration, never from a client.
      const std::string pragma = "PRAGMA journal_mode=" + config_.journal_mode;
      sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    }
    // From here on every statement passes the authorizer.
    sqlite3_set_authorizer(db, Authorize, nullptr);
    // Reads the schema, so that a file that is no database fails here.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      *error = ErrorOf(db);
      return nullptr;
    }
    return connection;
  }

 private:
  DatabaseConfig config_;
};

}  // namespace

std::unique_ptr<Database> MakeSqliteDatabase(const DatabaseConfig& config) {
  return std::make_unique<SqliteDatabase>(config);
}

}  // namespace lm::gateway
