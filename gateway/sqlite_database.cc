// SQLite connections, statements and catalog queries.
#include "gateway/sqlite_database.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "gateway/sql_types.h"

namespace lm::gateway {
namespace {

// The code of the gateway's own refusals (empty text, several statements,
// parameters), which SQLite has no code for.
constexpr int32_t kRefused = -1;

DatabaseError ErrorOf(sqlite3* db) {
  return DatabaseError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

DatabaseError Refusal(const char* message) {
  return DatabaseError{kRefused, message};
}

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
      return rowtext::FieldValue::Text(std::to_string(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return rowtext::FieldValue::Text(DoubleText(sqlite3_column_double(stmt, i)));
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

// Refuses ATTACH of any named file (VACUUM INTO attaches its target this
// way), so that SQL reaches no file but the configured one. A private
// temporary database (the empty name, which a plain VACUUM attaches) and an
// in-memory one are harmless and allowed.
int Authorize(void*, int action, const char* file, const char*, const char*,
              const char*) {
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  if (file &&
      (std::strcmp(file, "") == 0 || std::strcmp(file, ":memory:") == 0)) {
    return SQLITE_OK;
  }
  return SQLITE_DENY;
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

class SqliteStatement : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string sql)
      : db_(db), stmt_(stmt), sql_(std::move(sql)) {}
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
      pending_ = ReadRow();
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
    *error = ErrorOf(db_);
    sqlite3_reset(stmt_);
    return false;
  }

  StepResult NextRow(rowtext::ValueRow* row, DatabaseError* error) override {
    if (has_pending_) {
      *row = std::move(pending_);
      has_pending_ = false;
      return StepResult::kRow;
    }
    if (!rows_open_) return StepResult::kEnd;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      *row = ReadRow();
      return StepResult::kRow;
    }
    rows_open_ = false;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_);
      return StepResult::kEnd;
    }
    *error = ErrorOf(db_);
    sqlite3_reset(stmt_);
    return StepResult::kError;
  }

  void CloseRows() override {
    if (rows_open_) sqlite3_reset(stmt_);
    rows_open_ = false;
    has_pending_ = false;
    pending_.clear();
    first_types_.clear();
  }

 private:
  rowtext::ValueRow ReadRow() {
    rowtext::ValueRow row;
    const int count = sqlite3_column_count(stmt_);
    row.reserve(count);
    for (int i = 0; i < count; ++i) row.push_back(ReadField(stmt_, i));
    return row;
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
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool rows_open_ = false;    // a run is between its first and last row
  bool has_pending_ = false;  // pending_ was read and not yet handed out
  rowtext::ValueRow pending_;
  std::vector<int> first_types_;  // storage classes of the first row
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  std::string engine() const override {
    return std::string("SQLite ") + sqlite3_libversion();
  }

  std::unique_ptr<Statement> Prepare(const std::string& sql,
                                     DatabaseError* error) override {
    if (sql.size() >
        static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, -1))) {
      *error = Refusal("the statement is too long");
      return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0,
                           &stmt, &tail) != SQLITE_OK) {
      *error = ErrorOf(db_);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (!stmt) {
      *error = Refusal("the statement is empty");
      return nullptr;
    }
    auto statement = std::make_unique<SqliteStatement>(db_, stmt, sql);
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
        *error = Refusal("only one statement can be run at a time");
        return nullptr;
      }
    }
    if (sqlite3_bind_parameter_count(stmt) > 0) {
      *error = Refusal("statement parameters are not supported");
      return nullptr;
    }
    return statement;
  }

  bool Tables(const std::string& table_pattern, std::vector<rowtext::ValueRow>* rows,
              DatabaseError* error) override {
    Query query(db_,
                "SELECT name, type FROM sqlite_schema"
                " WHERE type IN ('table', 'view')"
                " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                " AND name LIKE ?1 ESCAPE '\\' ORDER BY name");
    if (!query.get() || !query.Bind(1, PatternOrAll(table_pattern))) {
      *error = ErrorOf(db_);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
      rowtext::ValueRow row;
      row.push_back(rowtext::FieldValue::Null());  // TABLE_CAT
      row.push_back(rowtext::FieldValue::Null());  // TABLE_SCHEM
      row.push_back(ReadField(query.get(), 0));
      const rowtext::FieldValue type = ReadField(query.get(), 1);
      row.push_back(rowtext::FieldValue::Text(type.text == "view" ? "VIEW" : "TABLE"));
      row.push_back(rowtext::FieldValue::Null());  // REMARKS
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      *error = ErrorOf(db_);
      return false;
    }
    return true;
  }

  bool Columns(const std::string& table_pattern,
               const std::string& column_pattern, std::vector<rowtext::ValueRow>* rows,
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
      *error = ErrorOf(db_);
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
      row.push_back(ReadField(stmt, 0));  // TABLE_NAME
      row.push_back(ReadField(stmt, 1));  // COLUMN_NAME
      AppendColumnFields(TypeOfDeclared(declared.text), declared.text, nullable,
                         ReadField(stmt, 4), sqlite3_column_int(stmt, 6) + 1,
                         &row);
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      *error = ErrorOf(db_);
      return false;
    }
    return true;
  }

 private:
  sqlite3* db_;
};

class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(const DatabaseConfig& config) : config_(config) {}

  std::unique_ptr<Connection> Open(DatabaseError* error) override {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (config_.create) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(config_.path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      *error = db ? ErrorOf(db) : DatabaseError{rc, sqlite3_errstr(rc)};
      sqlite3_close_v2(db);
      return nullptr;
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, config_.busy_timeout_ms);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(db, Authorize, nullptr);
    if (!config_.journal_mode.empty()) {
      // The mode comes from the checked configuration, never from a client.
      const std::string pragma = "PRAGMA journal_mode=" + config_.journal_mode;
      sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    }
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
