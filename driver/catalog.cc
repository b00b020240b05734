// The catalog functions. SQLTables and SQLColumns run ORVA_SQLTables and
// ORVA_SQLColumns, with their fixed ODBC result columns; the others
// (catalog.h) run a query of the engine's own catalog through the module's
// statement calls; SQLGetTypeInfo lists the engine's types; and the
// statement's cursor name.
//
// The gateway matches table and column names with SQL LIKE patterns (escape
// '\'); catalog and schema arguments, the table type list, and the special
// listings of catalogs, schemas and table types are applied here to the rows
// it returns.
#include "driver/catalog.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "driver/backend.h"
#include "driver/handles.h"
#include "driver/module_link.h"
#include "driver/module_records.h"
#include "driver/text_view.h"

namespace lm::driver {
namespace {

// A column of the driver's fixed result sets.
ColumnInfo Column(std::string name, const char* type_name, SQLSMALLINT sql_type,
                  SQLULEN size, bool nullable) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type_name = type_name;
  c.sql_type = sql_type;
  c.column_size = size;
  c.nullable = nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  return c;
}

ColumnInfo Text(std::string name, SQLULEN size, bool nullable = true) {
  return Column(std::move(name), "VARCHAR", SQL_VARCHAR, size, nullable);
}

ColumnInfo Small(std::string name, bool nullable = true) {
  return Column(std::move(name), "SMALLINT", SQL_SMALLINT, 5, nullable);
}

ColumnInfo Int(std::string name, bool nullable = true) {
  return Column(std::move(name), "INTEGER", SQL_INTEGER, 10, nullable);
}

// Whether the application asked for ODBC 2, whose names some result
// columns take.
bool Odbc2(const Statement* stmt) { return OdbcVersion(stmt) == SQL_OV_ODBC2; }

// A result's columns, joined from groups in order.
std::vector<ColumnInfo> Joined(
    std::initializer_list<std::vector<ColumnInfo>> groups) {
  std::vector<ColumnInfo> all;
  for (const auto& group : groups)
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

// The catalog, schema and name of a table or procedure (`object`: TABLE,
// PKTABLE, FKTABLE, PROCEDURE) that open most catalog results, under the
// ODBC 2 names (X_QUALIFIER, X_OWNER) for an ODBC 2 application. Only
// SQLTables, whose listings leave the name out, has a nullable name.
std::vector<ColumnInfo> NameColumns(bool odbc2, const std::string& object,
                                    bool name_nullable = false) {
  return {Text(object + (odbc2 ? "_QUALIFIER" : "_CAT"), 128),
          Text(object + (odbc2 ? "_OWNER" : "_SCHEM"), 128),
          Text(object + "_NAME", 128, name_nullable)};
}

// The type of a column or argument, DATA_TYPE to DECIMAL_DIGITS, as
// SQLColumns, SQLProcedureColumns and SQLSpecialColumns describe it.
std::vector<ColumnInfo> TypeColumns(bool odbc2) {
  return {Small("DATA_TYPE", false), Text("TYPE_NAME", 128, false),
          Int(odbc2 ? "PRECISION" : "COLUMN_SIZE"),
          Int(odbc2 ? "LENGTH" : "BUFFER_LENGTH"),
          Small(odbc2 ? "SCALE" : "DECIMAL_DIGITS")};
}

// What follows the type in SQLColumns and SQLProcedureColumns.
std::vector<ColumnInfo> ColumnDetails(bool odbc2) {
  return {Small(odbc2 ? "RADIX" : "NUM_PREC_RADIX"),
          Small("NULLABLE", false),
          Text("REMARKS", 254),
          Text("COLUMN_DEF", 254),
          Small("SQL_DATA_TYPE", false),
          Small("SQL_DATETIME_SUB"),
          Int("CHAR_OCTET_LENGTH"),
          Int("ORDINAL_POSITION", false),
          Text("IS_NULLABLE", 254)};
}

std::vector<ColumnInfo> TablesColumns(bool odbc2) {
  return Joined({NameColumns(odbc2, "TABLE", /*name_nullable=*/true),
                 {Text("TABLE_TYPE", 128), Text("REMARKS", 254)}});
}

std::vector<ColumnInfo> ColumnsColumns(bool odbc2) {
  return Joined({NameColumns(odbc2, "TABLE"),
                 {Text("COLUMN_NAME", 128, false)},
                 TypeColumns(odbc2),
                 ColumnDetails(odbc2)});
}

// SQL LIKE with '%', '_' and the escape '\', bytes compared exactly.
bool Like(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  char p = pattern[0];
  if (p == '%') {
    for (size_t i = 0; i <= text.size(); ++i) {
      if (Like(text.substr(i), pattern.substr(1))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (p == '_') return Like(text.substr(1), pattern.substr(1));
  if (p == '\\' && pattern.size() > 1) {
    return text[0] == pattern[1] && Like(text.substr(1), pattern.substr(2));
  }
  return text[0] == p && Like(text.substr(1), pattern.substr(1));
}

// A name of a row against a catalog argument (exact) or schema argument
// (pattern): a missing argument matches all, an empty one the rows without
// a name.
bool MatchesName(const RowBatch& rows, size_t row, size_t column,
                 const Arg& arg, bool pattern) {
  if (!arg) return true;
  std::string_view value = rows.value(row, column);
  if (arg->empty()) return value.empty();
  return pattern ? Like(value, *arg) : value == *arg;
}

// The table types of "'TABLE','VIEW'" or "TABLE, VIEW".
std::vector<std::string> TypeList(const std::string& text) {
  std::vector<std::string> types;
  size_t i = 0;
  while (i <= text.size()) {
    size_t comma = text.find(',', i);
    std::string item = text.substr(
        i, comma == std::string::npos ? std::string::npos : comma - i);
    size_t first = item.find_first_not_of(" '");
    size_t last = item.find_last_not_of(" '");
    if (first != std::string::npos) {
      types.push_back(item.substr(first, last - first + 1));
    }
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return types;
}

// A pattern for a CatalogPattern field; false (with the reason) when it
// does not fit.
bool CopyPattern(Statement* stmt, const char* what, const std::string& value,
                 char* field, size_t width) {
  if (!FitsField(value, width)) {
    stmt->diag.Add("HY090", std::string("the ") + what + " pattern has " +
                                std::to_string(value.size()) +
                                " bytes; the gateway takes at most " +
                                std::to_string(width - 1));
    return false;
  }
  return CopyField(value, field, width);
}

// The LIKE pattern (escape '\\') that matches exactly the name.
std::string ExactPattern(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// In SQL_ATTR_METADATA_ID mode the arguments are names, not patterns.
std::string AsPattern(const Statement* stmt, const Arg& arg) {
  if (!arg) return "";
  if (stmt->metadata_id != SQL_TRUE) return *arg;
  return ExactPattern(*arg);
}

// Runs ORVA_SQLTables or ORVA_SQLColumns and decodes the rows. Rows the
// gateway left out (they did not fit in one reply) give a warning.
SQLRETURN RunCatalog(Statement* stmt, bool columns_query,
                     const CatalogPattern& pattern, size_t width,
                     RowBatch* rows) {
  const login_dialog::Module* api = LoadModule(stmt->dbc, &stmt->diag, "08003");
  if (api == nullptr) return SQL_ERROR;
  FetchResult* record = ClearedFetchResult(&stmt->fetch_record);
  int32_t rc = columns_query ? api->columns(pattern, record)
                             : api->tables(pattern, record);
  if (rc != ORVA_SUCCESS) {
    stmt->diag.Add(
        ModuleCallFailed(columns_query ? "ORVA_SQLColumns" : "ORVA_SQLTables"));
    return SQL_ERROR;
  }
  std::optional<DiagRecord> failure = FetchError(*record);
  if (failure && record->no_of_result_sets <= 0) {
    stmt->diag.Add(std::move(*failure));
    return SQL_ERROR;
  }
  std::string why;
  if (!rows->Decode(FieldText(record->information), RowBatch::Shape::kExact,
                    width, &why)) {
    stmt->diag.Add("HY000", "the catalog rows are damaged: " + why);
    return SQL_ERROR;
  }
  if (failure) {
    // Some rows came, some were left out: a warning with what did come.
    failure->sqlstate = "01000";
    stmt->diag.Add(std::move(*failure));
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Clears the statement's diagnostics and checks that a catalog function may
// run on it; false with the reason in the diagnostics.
bool CanStart(Statement* stmt) {
  stmt->diag.Clear();
  if (!stmt->dbc->connected) {
    stmt->diag.Add("08003", "the connection is not open");
    return false;
  }
  if (stmt->state == Statement::State::kCursorOpen) {
    stmt->diag.Add("24000",
                   "a cursor is open on the statement: close it first");
    return false;
  }
  return true;
}

std::optional<std::string> Num(long long n) { return std::to_string(n); }

std::optional<std::string> Field(const RowBatch& rows, size_t row,
                                 size_t column) {
  if (rows.is_null(row, column)) return std::nullopt;
  return std::string(rows.value(row, column));
}

// The first `width` fields of a row.
std::vector<std::optional<std::string>> Fields(const RowBatch& rows, size_t row,
                                               size_t width) {
  std::vector<std::optional<std::string>> fields;
  for (size_t c = 0; c < width; ++c) fields.push_back(Field(rows, row, c));
  return fields;
}

// Whether a row of ORVA_SQLTables or ORVA_SQLColumns (catalog and schema
// first) lies in the catalog and schema the application named.
bool InPlace(const Statement* stmt, const RowBatch& rows, size_t row,
             const Arg& catalog, const Arg& schema) {
  return MatchesName(rows, row, 0, catalog, false) &&
         MatchesName(rows, row, 1, schema, stmt->metadata_id != SQL_TRUE);
}

// A DATA_TYPE field as an application of the given version reads it: in
// the codes an ODBC 2 application knows.
void ShowType(bool odbc2, std::optional<std::string>* type) {
  if (!odbc2 || !*type) return;
  auto code = static_cast<SQLSMALLINT>(std::atoi((*type)->c_str()));
  *type = std::to_string(Odbc2Type(code));
}

// The distinct values of one column of the table list, as rows of the five
// SQLTables columns with only that column set.
RowBatch DistinctListing(const RowBatch& tables, size_t column) {
  std::set<std::string> seen;
  for (size_t r = 0; r < tables.rows(); ++r) {
    if (!tables.is_null(r, column) && !tables.value(r, column).empty()) {
      seen.insert(std::string(tables.value(r, column)));
    }
  }
  RowBatch out;
  for (const auto& value : seen) {
    std::vector<std::optional<std::string>> row(5);
    row[column] = value;
    out.AddRow(row);
  }
  return out;
}

}  // namespace

SQLRETURN Tables(Statement* stmt, const Arg& catalog, const Arg& schema,
                 const Arg& table, const Arg& table_type) {
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  auto is = [](const Arg& a, const char* v) { return a && *a == v; };
  auto blank = [](const Arg& a) { return !a || a->empty(); };
  // The special listings: every catalog, every schema, every table type.
  int listing = -1;
  if (is(catalog, SQL_ALL_CATALOGS) && blank(schema) && blank(table)) {
    listing = 0;
  } else if (is(schema, SQL_ALL_SCHEMAS) && blank(catalog) && blank(table)) {
    listing = 1;
  } else if (is(table_type, SQL_ALL_TABLE_TYPES) && blank(catalog) &&
             blank(schema) && blank(table)) {
    listing = 3;
  }
  CatalogPattern pattern{};
  if (listing < 0 &&
      !CopyPattern(stmt, "table name", AsPattern(stmt, table),
                   pattern.table_pattern, sizeof pattern.table_pattern)) {
    return SQL_ERROR;
  }
  RowBatch rows;
  SQLRETURN rc = RunCatalog(stmt, /*columns_query=*/false, pattern, 5, &rows);
  if (rc == SQL_ERROR) return rc;
  if (listing >= 0) {
    OpenLocalResult(stmt, TablesColumns(odbc2),
                    DistinctListing(rows, static_cast<size_t>(listing)));
    return rc;
  }
  std::vector<std::string> types;
  if (table_type && !table_type->empty() && *table_type != "%") {
    types = TypeList(*table_type);
  }
  RowBatch kept;
  for (size_t r = 0; r < rows.rows(); ++r) {
    if (!InPlace(stmt, rows, r, catalog, schema)) continue;
    if (!types.empty()) {
      std::string_view type = rows.value(r, 3);
      bool wanted = std::any_of(
          types.begin(), types.end(),
          [&](const std::string& t) { return EqualsNoCase(t, type); });
      if (!wanted) continue;
    }
    kept.AddRow(Fields(rows, r, 5));
  }
  OpenLocalResult(stmt, TablesColumns(odbc2), std::move(kept));
  return rc;
}

SQLRETURN Columns(Statement* stmt, const Arg& catalog, const Arg& schema,
                  const Arg& table, const Arg& column) {
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  CatalogPattern pattern{};
  if (!CopyPattern(stmt, "table name", AsPattern(stmt, table),
                   pattern.table_pattern, sizeof pattern.table_pattern) ||
      !CopyPattern(stmt, "column name", AsPattern(stmt, column),
                   pattern.column_pattern, sizeof pattern.column_pattern)) {
    return SQL_ERROR;
  }
  RowBatch rows;
  SQLRETURN rc = RunCatalog(stmt, /*columns_query=*/true, pattern, 18, &rows);
  if (rc == SQL_ERROR) return rc;
  RowBatch kept;
  for (size_t r = 0; r < rows.rows(); ++r) {
    if (!InPlace(stmt, rows, r, catalog, schema)) continue;
    std::vector<std::optional<std::string>> row = Fields(rows, r, 18);
    ShowType(odbc2, &row[4]);
    kept.AddRow(row);
  }
  OpenLocalResult(stmt, ColumnsColumns(odbc2), std::move(kept));
  return rc;
}

SQLRETURN GetTypeInfo(Statement* stmt, SQLSMALLINT data_type) {
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  Backend backend = BackendOf(stmt);
  if (backend == Backend::kUnknown) return SQL_ERROR;
  bool postgres = backend == Backend::kPostgres;
  struct TypeRow {
    SQLSMALLINT type;
    const char* sqlite;    // the name SQLite takes; null: SQLite has none
    const char* postgres;  // the name PostgreSQL takes; null: none
    long size;             // the largest column size, digits or characters
    const char* prefix;    // literal prefix and suffix, null for none
    const char* suffix;
    const char* params;
    SQLSMALLINT searchable;
  };
  // Every type a column of either engine can be declared with and the
  // gateway describes as that type, by type code (and the closest first)
  // as ODBC orders them. SQLite keeps texts and blobs up to 10^9 bytes,
  // PostgreSQL a varchar of up to 10485760 characters and a text or bytea
  // of up to 1 GB. There is no TIME: the gateway describes neither engine's
  // time of day as one.
  const char* const kQuote = "'";
  const TypeRow kTypes[] = {
      {SQL_BIT, "BOOLEAN", "boolean", 1, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_TINYINT, "TINYINT", nullptr, 3, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_BIGINT, "BIGINT", "bigint", 19, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_LONGVARBINARY, "BLOB", "bytea", postgres ? 1073741823 : 1000000000,
       postgres ? "'\\x" : "X'", kQuote, nullptr, SQL_PRED_BASIC},
      {SQL_VARBINARY, "BLOB", "bytea", postgres ? 1073741823 : 1000000000,
       postgres ? "'\\x" : "X'", kQuote, nullptr, SQL_PRED_BASIC},
      {SQL_LONGVARCHAR, "TEXT", "text", postgres ? 1073741823 : 1000000000,
       kQuote, kQuote, nullptr, SQL_SEARCHABLE},
      {SQL_CHAR, "CHAR", "character", postgres ? 10485760 : 1000000000, kQuote,
       kQuote, "length", SQL_SEARCHABLE},
      {SQL_NUMERIC, "NUMERIC", "numeric", postgres ? 1000 : 38, nullptr,
       nullptr, "precision,scale", SQL_PRED_BASIC},
      {SQL_DECIMAL, "DECIMAL", "decimal", postgres ? 1000 : 38, nullptr,
       nullptr, "precision,scale", SQL_PRED_BASIC},
      {SQL_INTEGER, "INTEGER", "integer", 10, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_SMALLINT, "SMALLINT", "smallint", 5, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_FLOAT, "FLOAT", "float", 15, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_REAL, nullptr, "real", 7, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
      {SQL_DOUBLE, "DOUBLE", "double precision", 15, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      // SQLite's REAL is a double, not ODBC's single-precision REAL.
      {SQL_DOUBLE, "REAL", nullptr, 15, nullptr, nullptr, nullptr,
       SQL_PRED_BASIC},
      {SQL_VARCHAR, "VARCHAR", "character varying",
       postgres ? 10485760 : 1000000000, kQuote, kQuote, "max length",
       SQL_SEARCHABLE},
      {SQL_TYPE_DATE, "DATE", "date", 10, kQuote, kQuote, nullptr,
       SQL_PRED_BASIC},
      {SQL_TYPE_TIMESTAMP, "TIMESTAMP", "timestamp", 26, kQuote, kQuote,
       nullptr, SQL_PRED_BASIC},
  };
  std::vector<ColumnInfo> columns = {
      Text("TYPE_NAME", 128, false),
      Small("DATA_TYPE", false),
      Int(odbc2 ? "PRECISION" : "COLUMN_SIZE"),
      Text("LITERAL_PREFIX", 128),
      Text("LITERAL_SUFFIX", 128),
      Text("CREATE_PARAMS", 128),
      Small("NULLABLE", false),
      Small("CASE_SENSITIVE", false),
      Small("SEARCHABLE", false),
      Small("UNSIGNED_ATTRIBUTE"),
      Small(odbc2 ? "MONEY" : "FIXED_PREC_SCALE", false),
      Small(odbc2 ? "AUTO_INCREMENT" : "AUTO_UNIQUE_VALUE"),
      Text("LOCAL_TYPE_NAME", 128),
      Small("MINIMUM_SCALE"),
      Small("MAXIMUM_SCALE"),
      Small("SQL_DATA_TYPE", false),
      Small("SQL_DATETIME_SUB"),
      Int("NUM_PREC_RADIX"),
      Small("INTERVAL_PRECISION")};
  RowBatch rows;
  for (const TypeRow& t : kTypes) {
    const char* name = postgres ? t.postgres : t.sqlite;
    if (name == nullptr) continue;
    SQLSMALLINT shown = odbc2 ? Odbc2Type(t.type) : t.type;
    bool wanted = data_type == SQL_ALL_TYPES || data_type == t.type ||
                  data_type == Odbc2Type(t.type);
    if (!wanted) continue;
    auto text = [](const char* s) -> std::optional<std::string> {
      if (s == nullptr) return std::nullopt;
      return std::string(s);
    };
    SQLSMALLINT radix = NumPrecRadix(t.type);
    bool number = radix != 0 && t.type != SQL_BIT;
    bool exact =
        t.type == SQL_NUMERIC || t.type == SQL_DECIMAL || IsIntegerType(t.type);
    long max_scale =
        t.type == SQL_NUMERIC || t.type == SQL_DECIMAL ? t.size : 0;
    rows.AddRow(
        {std::string(name), Num(shown), Num(t.size), text(t.prefix),
         text(t.suffix), text(t.params), Num(SQL_NULLABLE),
         Num(IsCharType(t.type) ? SQL_TRUE : SQL_FALSE), Num(t.searchable),
         number ? Num(SQL_FALSE) : std::nullopt, Num(SQL_FALSE),
         number ? Num(SQL_FALSE) : std::nullopt, std::string(name),
         exact && t.type != SQL_BIT ? Num(0) : std::nullopt,
         exact && t.type != SQL_BIT ? Num(max_scale) : std::nullopt,
         Num(VerboseType(t.type)),
         DateTimeSubcode(t.type) ? Num(DateTimeSubcode(t.type)) : std::nullopt,
         radix ? Num(radix) : std::nullopt, std::nullopt});
  }
  OpenLocalResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

// --- The catalog through the engine's own catalog -------------------------
namespace {

// The WHERE clause of a catalog query, built from the application's
// arguments as literals of the engine; `none` when an argument rules out
// every row before the query runs (a catalog or schema on SQLite, whose
// tables have neither).
struct Where {
  Backend backend = Backend::kUnknown;
  const Statement* stmt = nullptr;
  std::vector<std::string> terms;
  bool none = false;

  bool IsSqlite() const { return backend == Backend::kSqlite; }

  std::string Lit(const std::string& text) const {
    return SqlLiteral(backend, text);
  }
  bool Names() const { return stmt->metadata_id == SQL_TRUE; }
  void Add(std::string term) { terms.push_back(std::move(term)); }

  // An ordinary argument naming a table, procedure or column: equal (SQLite
  // names compare without case, as SQLite itself compares them).
  void Is(const std::string& expr, const Arg& arg) {
    if (!arg) return;
    Add(expr + " = " + Lit(*arg) +
        (backend == Backend::kSqlite ? " COLLATE NOCASE" : ""));
  }
  // A pattern argument: LIKE with the escape '\' (a name when
  // SQL_ATTR_METADATA_ID is on).
  void Like(const std::string& expr, const Arg& arg) {
    if (!arg) return;
    if (Names()) return Is(expr, arg);
    Add(expr + " LIKE " + Lit(*arg) + " ESCAPE " + Lit("\\"));
  }
  // The catalog and the schema, for a table of schema expression `schema`.
  void Place(const Arg& catalog, const Arg& schema, bool schema_pattern,
             const std::string& schema_expr) {
    if (backend == Backend::kSqlite) {
      // No catalog, no schema: an argument matches only as an empty name.
      if (catalog && !catalog->empty()) none = true;
      if (schema) {
        bool matches = schema_pattern && !Names() ? driver::Like("", *schema)
                                                  : schema->empty();
        if (!matches) none = true;
      }
      return;
    }
    if (catalog) Add("current_database() = " + Lit(*catalog));
    if (schema) {
      schema_pattern ? Like(schema_expr, schema) : Is(schema_expr, schema);
    } else {
      Add(schema_expr +
          " NOT IN ('pg_catalog', 'information_schema', 'pg_toast')");
    }
  }
  // One table by its exact name: SQLite's m.name of sqlite_schema,
  // PostgreSQL's c.relname of pg_class in schema n.nspname.
  void Table(const Arg& catalog, const Arg& schema, const Arg& table) {
    Place(catalog, schema, false, IsSqlite() ? "" : "n.nspname");
    Is(IsSqlite() ? "m.name" : "c.relname", table);
  }
  // A listing only PostgreSQL keeps (procedures, privileges), of the objects
  // whose schema (schema_expr) and name (name_expr) match the patterns: on
  // SQLite no row at all.
  void Listing(const Arg& catalog, const Arg& schema,
               const std::string& schema_expr, const std::string& name_expr,
               const Arg& name) {
    if (IsSqlite()) none = true;
    Place(catalog, schema, true, schema_expr);
    Like(name_expr, name);
  }
  std::string Text() const {
    std::string out;
    for (const auto& t : terms) out += " AND " + t;
    return out;
  }
};

// Runs sql (rows of `width` fields) and opens the first columns.size() of
// each row under the given columns; an empty result when where.none.
SQLRETURN OpenQuery(Statement* stmt, const Where& where, const std::string& sql,
                    size_t width, std::vector<ColumnInfo> columns) {
  RowBatch rows;
  if (!where.none && !RunDriverQuery(stmt, sql, width, &rows)) {
    return SQL_ERROR;
  }
  RowBatch kept;
  for (size_t r = 0; r < rows.rows(); ++r) {
    kept.AddRow(Fields(rows, r, columns.size()));
  }
  OpenLocalResult(stmt, std::move(columns), std::move(kept));
  return SQL_SUCCESS;
}

// CanStart and the engine: *where becomes the empty WHERE clause of a query
// of the statement's engine. False with the reason in the diagnostics.
bool Begin(Statement* stmt, Where* where) {
  if (!CanStart(stmt)) return false;
  *where = Where{BackendOf(stmt), stmt, {}};
  return where->backend != Backend::kUnknown;
}

bool Required(Statement* stmt, const Arg& arg, const char* what) {
  if (arg) return true;
  stmt->diag.Add("HY009", std::string("the ") + what + " is a null pointer");
  return false;
}

// The FROM and WHERE of the columns of primary keys on PostgreSQL: the key
// o, its table c in schema n, and each column a at its place k.seq.
const char kPostgresKeyColumns[] =
    " FROM pg_constraint AS o"
    " JOIN pg_class AS c ON c.oid = o.conrelid"
    " JOIN pg_namespace AS n ON n.oid = c.relnamespace"
    " CROSS JOIN LATERAL unnest(o.conkey) WITH ORDINALITY AS k(num, seq)"
    " JOIN pg_attribute AS a ON a.attrelid = c.oid AND a.attnum = k.num"
    " WHERE o.contype = 'p'";

ColumnInfo Char1(const char* name) {
  return Column(name, "CHAR", SQL_CHAR, 1, true);
}

// SQL type of the PostgreSQL type format_type names, as the gateway
// describes such a column.
ColumnInfo PostgresType(const std::string& name) {
  ColumnInfo c;
  c.type_name = name;
  auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
  if (name == "boolean") {
    c.sql_type = SQL_BIT;
  } else if (name == "bigint" || name == "oid") {
    c.sql_type = SQL_BIGINT;
  } else if (name == "integer" || name == "smallint") {
    c.sql_type = SQL_INTEGER;
  } else if (name == "real" || name == "double precision") {
    c.sql_type = SQL_DOUBLE;
  } else if (starts("numeric")) {
    c.sql_type = SQL_NUMERIC;
    c.column_size = 28;
  } else if (starts("character varying") || starts("character")) {
    c.sql_type = SQL_LONGVARCHAR;
  } else if (name == "bytea") {
    c.sql_type = SQL_VARBINARY;
  } else if (name == "date") {
    c.sql_type = SQL_TYPE_DATE;
  } else if (starts("timestamp")) {
    c.sql_type = SQL_TYPE_TIMESTAMP;
    c.decimal_digits = 6;
  } else {
    c.sql_type = SQL_LONGVARCHAR;
  }
  return c;
}

}  // namespace

SQLRETURN PrimaryKeys(Statement* stmt, const Arg& catalog, const Arg& schema,
                      const Arg& table) {
  Where w;
  if (!Begin(stmt, &w) || !Required(stmt, table, "table name")) {
    return SQL_ERROR;
  }
  w.Table(catalog, schema, table);
  std::string sql;
  if (w.IsSqlite()) {
    sql =
        "SELECT NULL, NULL, m.name, p.name, p.pk, NULL"
        " FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p"
        " WHERE m.type = 'table' AND p.pk > 0" +
        w.Text() + " ORDER BY m.name, p.pk";
  } else {
    sql =
        "SELECT current_database(), n.nspname, c.relname, a.attname, k.seq,"
        " o.conname" +
        std::string(kPostgresKeyColumns) + w.Text() + " ORDER BY 2, 3, 5";
  }
  return OpenQuery(stmt, w, sql, 6,
                   Joined({NameColumns(Odbc2(stmt), "TABLE"),
                           {Text("COLUMN_NAME", 128, false),
                            Small("KEY_SEQ", false), Text("PK_NAME", 128)}}));
}

SQLRETURN ForeignKeys(Statement* stmt, const Arg& pk_catalog,
                      const Arg& pk_schema, const Arg& pk_table,
                      const Arg& fk_catalog, const Arg& fk_schema,
                      const Arg& fk_table) {
  Where w;
  if (!Begin(stmt, &w)) return SQL_ERROR;
  if (!pk_table && !fk_table) {
    stmt->diag.Add("HY009", "both table names are null pointers");
    return SQL_ERROR;
  }
  bool odbc2 = Odbc2(stmt);
  std::string sql;
  // With a primary key table the rows go by the foreign key table, else by
  // the primary key table.
  bool by_fk = pk_table.has_value();
  if (w.IsSqlite()) {
    w.Place(pk_catalog, pk_schema, false, "");
    w.Place(fk_catalog, fk_schema, false, "");
    w.Is("pm.name", pk_table);
    w.Is("m.name", fk_table);
    auto rule = [](const char* x) {
      return std::string("CASE ") + x +
             " WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1"
             " WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 4 ELSE 3 END";
    };
    // A reference without columns names the primary key of its table.
    sql =
        "SELECT NULL, NULL, pm.name, coalesce(f.\"to\", (SELECT q.name FROM"
        " pragma_table_info(pm.name) AS q WHERE q.pk = f.seq + 1)),"
        " NULL, NULL, m.name, f.\"from\", f.seq + 1, " +
        rule("f.on_update") + ", " + rule("f.on_delete") +
        ", NULL, NULL, NULL"
        " FROM sqlite_schema AS m JOIN pragma_foreign_key_list(m.name) AS f"
        " JOIN sqlite_schema AS pm ON pm.type = 'table'"
        " AND pm.name = f.\"table\" COLLATE NOCASE"
        " WHERE m.type = 'table'" +
        w.Text() +
        (by_fk ? " ORDER BY m.name, f.id, f.seq"
               : " ORDER BY pm.name, f.id, f.seq");
  } else {
    w.Place(pk_catalog, pk_schema, false, "pn.nspname");
    w.Place(fk_catalog, fk_schema, false, "fn.nspname");
    w.Is("pc.relname", pk_table);
    w.Is("fc.relname", fk_table);
    auto rule = [](const char* x) {
      return std::string("CASE ") + x +
             " WHEN 'c' THEN 0 WHEN 'r' THEN 1 WHEN 'n' THEN 2"
             " WHEN 'd' THEN 4 ELSE 3 END";
    };
    sql =
        "SELECT current_database(), pn.nspname, pc.relname, pa.attname,"
        " current_database(), fn.nspname, fc.relname, fa.attname, k.seq, " +
        rule("o.confupdtype") + ", " + rule("o.confdeltype") +
        ", o.conname, pk.conname, CASE WHEN NOT o.condeferrable THEN 7"
        " WHEN o.condeferred THEN 5 ELSE 6 END FROM pg_constraint AS o"
        " JOIN pg_class AS fc ON fc.oid = o.conrelid"
        " JOIN pg_namespace AS fn ON fn.oid = fc.relnamespace"
        " JOIN pg_class AS pc ON pc.oid = o.confrelid"
        " JOIN pg_namespace AS pn ON pn.oid = pc.relnamespace"
        " CROSS JOIN LATERAL unnest(o.conkey, o.confkey) WITH ORDINALITY"
        " AS k(fnum, pnum, seq)"
        " JOIN pg_attribute AS fa ON fa.attrelid = fc.oid"
        " AND fa.attnum = k.fnum"
        " JOIN pg_attribute AS pa ON pa.attrelid = pc.oid"
        " AND pa.attnum = k.pnum"
        " LEFT JOIN pg_constraint AS pk ON pk.conrelid = o.confrelid"
        " AND pk.conindid = o.conindid AND pk.contype IN ('p', 'u')"
        " WHERE o.contype = 'f'" +
        w.Text() +
        (by_fk ? " ORDER BY 6, 7, o.conname, 9"
               : " ORDER BY 2, 3, o.conname, 9");
  }
  return OpenQuery(
      stmt, w, sql, 14,
      Joined({NameColumns(odbc2, "PKTABLE"),
              {Text("PKCOLUMN_NAME", 128, false)},
              NameColumns(odbc2, "FKTABLE"),
              {Text("FKCOLUMN_NAME", 128, false), Small("KEY_SEQ", false),
               Small("UPDATE_RULE"), Small("DELETE_RULE"), Text("FK_NAME", 128),
               Text("PK_NAME", 128), Small("DEFERRABILITY")}}));
}

SQLRETURN Statistics(Statement* stmt, const Arg& catalog, const Arg& schema,
                     const Arg& table, SQLUSMALLINT unique,
                     SQLUSMALLINT accuracy) {
  Where w;
  if (!Begin(stmt, &w) || !Required(stmt, table, "table name")) {
    return SQL_ERROR;
  }
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
    stmt->diag.Add("HY100", "unique must be SQL_INDEX_UNIQUE or SQL_INDEX_ALL");
    return SQL_ERROR;
  }
  if (accuracy != SQL_QUICK && accuracy != SQL_ENSURE) {
    stmt->diag.Add("HY101", "reserved must be SQL_QUICK or SQL_ENSURE");
    return SQL_ERROR;
  }
  bool odbc2 = Odbc2(stmt);
  bool only_unique = unique == SQL_INDEX_UNIQUE;
  w.Table(catalog, schema, table);
  std::string sql;
  // The table's own row (TYPE SQL_TABLE_STAT, counts not kept) first, then
  // each key column of each index; three hidden columns order them.
  if (w.IsSqlite()) {
    sql =
        "SELECT NULL, NULL, m.name, NULL, NULL, NULL, 0, NULL, NULL, NULL,"
        " NULL, NULL, NULL, 0, '', 0 FROM sqlite_schema AS m"
        " WHERE m.type = 'table'" +
        w.Text() +
        " UNION ALL SELECT NULL, NULL, m.name, 1 - l.\"unique\", NULL,"
        " l.name, 3, x.seqno + 1, x.name,"
        " CASE x.\"desc\" WHEN 1 THEN 'D' ELSE 'A' END, NULL, NULL, NULL,"
        " 1, l.name, x.seqno FROM sqlite_schema AS m"
        " JOIN pragma_index_list(m.name) AS l"
        " JOIN pragma_index_xinfo(l.name) AS x"
        " WHERE m.type = 'table' AND x.key = 1" +
        (only_unique ? std::string(" AND l.\"unique\" = 1") : "") + w.Text() +
        " ORDER BY 14, 4, 15, 16";
  } else {
    sql =
        "SELECT current_database(), n.nspname, c.relname, NULL, NULL, NULL,"
        " 0, NULL, NULL, NULL, NULL, NULL, NULL, 0, '', 0"
        " FROM pg_class AS c JOIN pg_namespace AS n ON n.oid = c.relnamespace"
        " WHERE c.relkind IN ('r', 'p', 'm')" +
        w.Text() +
        " UNION ALL SELECT current_database(), n.nspname, c.relname,"
        " CASE WHEN i.indisunique THEN 0 ELSE 1 END, n.nspname, ic.relname,"
        " CASE WHEN i.indisclustered THEN 1 WHEN am.amname = 'hash' THEN 2"
        " ELSE 3 END, k.seq, a.attname, CASE WHEN am.amname <> 'btree'"
        " THEN NULL WHEN (i.indoption[(k.seq - 1)::int]::int & 1) = 1"
        " THEN 'D' ELSE 'A' END, NULL, NULL,"
        " pg_get_expr(i.indpred, i.indrelid), 1, ic.relname, k.seq"
        " FROM pg_index AS i JOIN pg_class AS c ON c.oid = i.indrelid"
        " JOIN pg_namespace AS n ON n.oid = c.relnamespace"
        " JOIN pg_class AS ic ON ic.oid = i.indexrelid"
        " JOIN pg_am AS am ON am.oid = ic.relam"
        " CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY"
        " AS k(num, seq) LEFT JOIN pg_attribute AS a"
        " ON a.attrelid = c.oid AND a.attnum = k.num"
        " WHERE k.seq <= i.indnkeyatts" +
        (only_unique ? std::string(" AND i.indisunique") : "") + w.Text() +
        " ORDER BY 14, 4, 5, 15, 16";
  }
  return OpenQuery(
      stmt, w, sql, 16,
      Joined({NameColumns(odbc2, "TABLE"),
              {Small("NON_UNIQUE"), Text("INDEX_QUALIFIER", 128),
               Text("INDEX_NAME", 128), Small("TYPE", false),
               Small(odbc2 ? "SEQ_IN_INDEX" : "ORDINAL_POSITION"),
               Text("COLUMN_NAME", 128),
               Char1(odbc2 ? "COLLATION" : "ASC_OR_DESC"), Int("CARDINALITY"),
               Int("PAGES"), Text("FILTER_CONDITION", 254)}}));
}

SQLRETURN SpecialColumns(Statement* stmt, SQLUSMALLINT identifier,
                         const Arg& catalog, const Arg& schema,
                         const Arg& table, SQLUSMALLINT scope,
                         SQLUSMALLINT nullable) {
  Where w;
  if (!Begin(stmt, &w) || !Required(stmt, table, "table name")) {
    return SQL_ERROR;
  }
  if (identifier != SQL_BEST_ROWID && identifier != SQL_ROWVER) {
    stmt->diag.Add("HY097",
                   "the identifier type must be SQL_BEST_ROWID or "
                   "SQL_ROWVER");
    return SQL_ERROR;
  }
  if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION &&
      scope != SQL_SCOPE_SESSION) {
    stmt->diag.Add("HY098", "invalid scope " + std::to_string(scope));
    return SQL_ERROR;
  }
  if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
    stmt->diag.Add("HY099", "nullable must be SQL_NO_NULLS or SQL_NULLABLE");
    return SQL_ERROR;
  }
  bool odbc2 = Odbc2(stmt);
  std::vector<ColumnInfo> columns =
      Joined({{Small("SCOPE"), Text("COLUMN_NAME", 128, false)},
              TypeColumns(odbc2),
              {Small("PSEUDO_COLUMN")}});
  // No column changes by itself when its row changes: SQL_ROWVER has none.
  if (identifier == SQL_ROWVER) {
    OpenLocalResult(stmt, std::move(columns), RowBatch());
    return SQL_SUCCESS;
  }
  // The primary key's columns (or, for a SQLite table without one, its
  // rowid), described as SQLColumns describes them.
  w.Table(catalog, schema, table);
  std::string sql;
  if (w.IsSqlite()) {
    sql =
        "SELECT m.name, p.name, p.pk FROM sqlite_schema AS m"
        " JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'" +
        w.Text() + " ORDER BY p.pk";
  } else {
    sql = "SELECT c.relname, a.attname, k.seq" +
          std::string(kPostgresKeyColumns) + w.Text() + " ORDER BY 3";
  }
  RowBatch keys;
  if (!w.none && !RunDriverQuery(stmt, sql, 3, &keys)) return SQL_ERROR;
  std::vector<std::string> key_columns;
  std::string table_name;
  for (size_t r = 0; r < keys.rows(); ++r) {
    table_name = std::string(keys.value(r, 0));
    if (keys.value(r, 2) != "0") {
      key_columns.emplace_back(keys.value(r, 1));
    }
  }
  RowBatch rows;
  if (key_columns.empty() && keys.rows() > 0 && w.IsSqlite()) {
    if (scope == SQL_SCOPE_CURROW) {
      rows.AddRow({Num(SQL_SCOPE_CURROW), std::string("rowid"), Num(SQL_BIGINT),
                   std::string("INTEGER"), Num(19), Num(8), Num(0),
                   Num(SQL_PC_PSEUDO)});
    }
  } else if (!key_columns.empty()) {
    // The descriptions of the table's columns, by the table's exact name.
    CatalogPattern request{};
    if (!CopyPattern(stmt, "table name", ExactPattern(table_name),
                     request.table_pattern, sizeof request.table_pattern)) {
      return SQL_ERROR;
    }
    RowBatch described;
    SQLRETURN rc =
        RunCatalog(stmt, /*columns_query=*/true, request, 18, &described);
    if (rc == SQL_ERROR) return rc;
    for (const std::string& key : key_columns) {
      for (size_t r = 0; r < described.rows(); ++r) {
        if (described.value(r, 2) != table_name ||
            described.value(r, 3) != key) {
          continue;
        }
        if (nullable == SQL_NO_NULLS &&
            described.value(r, 10) != std::to_string(SQL_NO_NULLS)) {
          continue;
        }
        std::optional<std::string> type = Field(described, r, 4);
        ShowType(odbc2, &type);
        rows.AddRow({Num(SQL_SCOPE_SESSION), key, type, Field(described, r, 5),
                     Field(described, r, 6), Field(described, r, 7),
                     Field(described, r, 8), Num(SQL_PC_NOT_PSEUDO)});
        break;
      }
    }
  }
  OpenLocalResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

SQLRETURN Procedures(Statement* stmt, const Arg& catalog, const Arg& schema,
                     const Arg& procedure) {
  Where w;
  if (!Begin(stmt, &w)) return SQL_ERROR;
  // SQLite has no stored procedures: the list is empty.
  w.Listing(catalog, schema, "n.nspname", "p.proname", procedure);
  std::string sql =
      "SELECT current_database(), n.nspname, p.proname, NULL, NULL, NULL,"
      " obj_description(p.oid, 'pg_proc'),"
      " CASE p.prokind WHEN 'p' THEN 1 ELSE 2 END FROM pg_proc AS p"
      " JOIN pg_namespace AS n ON n.oid = p.pronamespace"
      " WHERE p.prokind IN ('f', 'p')" +
      w.Text() + " ORDER BY 1, 2, 3";
  return OpenQuery(stmt, w, sql, 8,
                   Joined({NameColumns(Odbc2(stmt), "PROCEDURE"),
                           {Int("NUM_INPUT_PARAMS"), Int("NUM_OUTPUT_PARAMS"),
                            Int("NUM_RESULT_SETS"), Text("REMARKS", 254),
                            Small("PROCEDURE_TYPE")}}));
}

SQLRETURN ProcedureColumns(Statement* stmt, const Arg& catalog,
                           const Arg& schema, const Arg& procedure,
                           const Arg& column) {
  Where w;
  if (!Begin(stmt, &w)) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  std::vector<ColumnInfo> columns =
      Joined({NameColumns(odbc2, "PROCEDURE"),
              {Text("COLUMN_NAME", 128, false), Small("COLUMN_TYPE", false)},
              TypeColumns(odbc2),
              ColumnDetails(odbc2)});
  w.Listing(catalog, schema, "n.nspname", "p.proname", procedure);
  std::string from =
      " FROM pg_proc AS p JOIN pg_namespace AS n ON n.oid = p.pronamespace"
      " WHERE p.prokind IN ('f', 'p')" +
      w.Text();
  // The arguments (names, modes, types), and a function's return value as
  // position 0.
  std::string sql =
      "SELECT * FROM (SELECT current_database() AS cat, n.nspname, p.proname,"
      " coalesce(a.name, '') AS col, CASE a.mode WHEN 'o' THEN 4"
      " WHEN 'b' THEN 2 WHEN 't' THEN 3 ELSE 1 END, format_type(a.type, NULL),"
      " a.seq, p.oid" +
      from.substr(0, from.find(" WHERE")) +
      " CROSS JOIN LATERAL unnest(coalesce(p.proallargtypes,"
      " p.proargtypes::oid[]), p.proargmodes, p.proargnames)"
      " WITH ORDINALITY AS a(type, mode, name, seq)" +
      from.substr(from.find(" WHERE")) +
      " UNION ALL SELECT current_database(), n.nspname, p.proname, '', 5,"
      " format_type(p.prorettype, NULL), 0, p.oid" +
      from +
      " AND p.prokind = 'f' AND p.prorettype <> 'void'::regtype"
      " AND p.proallargtypes IS NULL) AS q WHERE true";
  Where cw{w.backend, stmt, {}};
  cw.Like("q.col", column);
  sql += cw.Text() + " ORDER BY 1, 2, 3, 8, 5, 7";
  RowBatch found;
  if (!w.none && !RunDriverQuery(stmt, sql, 8, &found)) return SQL_ERROR;
  RowBatch rows;
  for (size_t r = 0; r < found.rows(); ++r) {
    ColumnInfo t = PostgresType(std::string(found.value(r, 5)));
    SQLSMALLINT type = odbc2 ? Odbc2Type(t.sql_type) : t.sql_type;
    SQLSMALLINT radix = NumPrecRadix(t.sql_type);
    SQLSMALLINT sub = DateTimeSubcode(t.sql_type);
    bool numeric = t.sql_type == SQL_NUMERIC ||
                   t.sql_type == SQL_TYPE_TIMESTAMP ||
                   IsIntegerType(t.sql_type);
    rows.AddRow({Field(found, r, 0), Field(found, r, 1), Field(found, r, 2),
                 Field(found, r, 3), Field(found, r, 4), Num(type), t.type_name,
                 Num(static_cast<long long>(ColumnSize(t))),
                 Num(static_cast<long long>(OctetLength(t))),
                 numeric ? Num(t.decimal_digits) : std::nullopt,
                 radix ? Num(radix) : std::nullopt, Num(SQL_NULLABLE_UNKNOWN),
                 std::nullopt, std::nullopt, Num(VerboseType(t.sql_type)),
                 sub ? Num(sub) : std::nullopt,
                 IsCharType(t.sql_type) || IsBinaryType(t.sql_type)
                     ? Num(static_cast<long long>(OctetLength(t)))
                     : std::nullopt,
                 Field(found, r, 6), std::string("")});
  }
  OpenLocalResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

SQLRETURN TablePrivileges(Statement* stmt, const Arg& catalog,
                          const Arg& schema, const Arg& table) {
  Where w;
  if (!Begin(stmt, &w)) return SQL_ERROR;
  // SQLite grants nothing to anyone: whoever opens the file may do all.
  w.Listing(catalog, schema, "table_schema", "table_name", table);
  std::string sql =
      "SELECT table_catalog, table_schema, table_name, grantor, grantee,"
      " privilege_type, is_grantable FROM information_schema.table_privileges"
      " WHERE true" +
      w.Text() + " ORDER BY 1, 2, 3, 6, 5";
  return OpenQuery(
      stmt, w, sql, 7,
      Joined({NameColumns(Odbc2(stmt), "TABLE"),
              {Text("GRANTOR", 128), Text("GRANTEE", 128, false),
               Text("PRIVILEGE", 128, false), Text("IS_GRANTABLE", 3)}}));
}

// --- Cursor names ----------------------------------------------------------

SQLRETURN GetCursorName(Statement* stmt, std::string* name) {
  stmt->diag.Clear();
  *name = stmt->cursor_name.empty() ? "SQL_CUR" + std::to_string(stmt->number)
                                    : stmt->cursor_name;
  return SQL_SUCCESS;
}

SQLRETURN SetCursorName(Statement* stmt, std::string name) {
  stmt->diag.Clear();
  if (stmt->state == Statement::State::kCursorOpen) {
    stmt->diag.Add("24000", "a cursor is open on the statement");
    return SQL_ERROR;
  }
  if (name.empty() || name.size() > kMaxCursorName ||
      strncasecmp(name.c_str(), "SQLCUR", 6) == 0 ||
      strncasecmp(name.c_str(), "SQL_CUR", 7) == 0) {
    stmt->diag.Add("34000", "invalid cursor name: it must have 1 to " +
                                std::to_string(kMaxCursorName) +
                                " bytes and not begin with SQLCUR or SQL_CUR");
    return SQL_ERROR;
  }
  for (const Statement* other : stmt->dbc->statements) {
    if (other != stmt && EqualsNoCase(other->cursor_name, name)) {
      stmt->diag.Add("3C000",
                     "another statement of the connection has the "
                     "cursor name " +
                         name);
      return SQL_ERROR;
    }
  }
  stmt->cursor_name = std::move(name);
  return SQL_SUCCESS;
}

}  // namespace lm::driver
