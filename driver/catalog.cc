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

#include "driver/cursor.h"
#include "driver/dialect.h"
#include "driver/driver_query.h"
#include "driver/module_link.h"
#include "driver/module_records.h"
#include "driver/statement.h"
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

// A name of a row against a catalog argument (exact) or schema argument
// (pattern): a missing argument matches all, an empty one the rows without
// a name.
bool MatchesName(const RowBatch& rows, size_t row, size_t column,
                 const Arg& arg, bool pattern) {
  if (!arg) return true;
  std::string_view value = rows.value(row, column);
  if (arg->empty()) return value.empty();
  return pattern ? LikeMatches(value, *arg) : value == *arg;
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

// The name an engine that folds unquoted names to lower case keeps for a
// name written in upper case: a statement's `create table PARTS` makes
// parts there. The argument in lower case when the engine folds so and it
// holds an upper-case ASCII letter and no lower-case one; none otherwise,
// a mixed-case name being one quoted to keep its case. SQLTables and
// SQLColumns ask again under it when the name as given matched nothing, so
// that the name of the statement that made a table finds it, as it does on
// an engine that keeps case and matches without minding it.
Arg UnquotedFold(const Statement* stmt, const Arg& arg) {
  const Dialect* dialect = FindDialect(stmt->dbc->engine);
  if (!arg || dialect == nullptr ||
      dialect->info().identifier_case != SQL_IC_LOWER) {
    return std::nullopt;
  }
  bool upper = false;
  std::string folded = *arg;
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') return std::nullopt;
    if (c >= 'A' && c <= 'Z') {
      upper = true;
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (!upper) return std::nullopt;
  return folded;
}

// Runs ORVA_SQLTables or ORVA_SQLColumns and decodes the rows. Rows the
// gateway left out (they did not fit in one reply) give a warning.
SQLRETURN RunCatalog(Statement* stmt, bool columns_query,
                     const CatalogPattern& pattern, size_t width,
                     RowBatch* rows) {
  const login_dialog::Module* api = LoadModule(stmt->dbc, &stmt->diag, "08003");
  if (api == nullptr) return SQL_ERROR;
  FetchResult* record = ClearedFetchResult(&stmt->cursor.fetch_record);
  int32_t rc = columns_query ? api->columns(pattern, record)
                             : api->tables(pattern, record);
  if (rc != ORVA_SUCCESS) {
    stmt->diag.Add(
        ModuleCallFailed(columns_query ? "ORVA_SQLColumns" : "ORVA_SQLTables"));
    return SQL_ERROR;
  }
  std::optional<DiagRecord> failure = FetchError(*record, DialectOf(stmt->dbc));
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
  if (stmt->HasCursor()) {
    stmt->diag.Add("24000",
                   "a cursor is open on the statement: close it first");
    return false;
  }
  return true;
}

// The dialect of the statement's engine for the catalog functions; nullptr,
// with HYC00, for an engine the driver does not know.
const Dialect* CatalogDialect(Statement* stmt) {
  const Dialect* dialect = FindDialect(stmt->dbc->engine);
  if (dialect == nullptr) {
    stmt->diag.Add("HYC00", "the data source's engine (\"" + stmt->dbc->engine +
                                "\") is not one the driver knows: it cannot "
                                "write its catalog queries");
  }
  return dialect;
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

// An ORVA_SQLColumns row's type as the connection's dialect presents it
// (PresentColumn): DATA_TYPE and SQL_DATA_TYPE, TYPE_NAME, and for a type
// made wide the lengths in bytes of its UTF-16 form.
void PresentCatalogType(const Statement* stmt,
                        std::vector<std::optional<std::string>>* row) {
  auto& f = *row;
  if (!f[4]) return;
  ColumnInfo c;
  c.sql_type = static_cast<SQLSMALLINT>(std::atoi(f[4]->c_str()));
  c.type_name = f[5].value_or("");
  const SQLSMALLINT described = c.sql_type;
  PresentColumn(stmt->dbc, &c);
  if (f[5]) f[5] = c.type_name;
  if (c.sql_type == described) return;
  f[4] = std::to_string(c.sql_type);
  if (f[13]) f[13] = std::to_string(c.sql_type);
  if (c.sql_type == WideCharType(described)) {
    for (size_t i : {size_t{7}, size_t{15}}) {
      if (f[i]) f[i] = std::to_string(2 * std::atoll(f[i]->c_str()));
    }
  }
}

// The distinct values of one column of the table list (and `also`), as
// rows of the five SQLTables columns with only that column set.
RowBatch DistinctListing(const RowBatch& tables, size_t column,
                         const std::vector<std::string>& also = {}) {
  std::set<std::string> seen(also.begin(), also.end());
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

// The rows of ORVA_SQLTables in the catalog and schema asked for and of
// one of the table types (any when types is empty).
RowBatch KeptTables(const Statement* stmt, const RowBatch& rows,
                    const Arg& catalog, const Arg& schema,
                    const std::vector<std::string>& types) {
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
  return kept;
}

// The rows of ORVA_SQLColumns in the catalog and schema asked for, their
// types in the codes of the application's ODBC version.
RowBatch KeptColumns(const Statement* stmt, const RowBatch& rows,
                     const Arg& catalog, const Arg& schema) {
  RowBatch kept;
  for (size_t r = 0; r < rows.rows(); ++r) {
    if (!InPlace(stmt, rows, r, catalog, schema)) continue;
    std::vector<std::optional<std::string>> row = Fields(rows, r, 18);
    PresentCatalogType(stmt, &row);
    ShowType(Odbc2(stmt), &row[4]);
    kept.AddRow(row);
  }
  return kept;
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
  if (listing < 0 && table && table->empty()) {
    // A zero-length pattern (or name) matches only the empty name, which
    // no table has; for the gateway an empty pattern would match all.
    OpenLocalResult(stmt, TablesColumns(odbc2), RowBatch());
    return SQL_SUCCESS;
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
    // Every table type the engine has, whether or not a table of it exists.
    std::vector<std::string> types;
    const Dialect* dialect = FindDialect(stmt->dbc->engine);
    if (listing == 3 && dialect != nullptr) types = dialect->TableTypes();
    OpenLocalResult(stmt, TablesColumns(odbc2),
                    DistinctListing(rows, static_cast<size_t>(listing), types));
    return rc;
  }
  std::vector<std::string> types;
  if (table_type && !table_type->empty() && *table_type != "%") {
    types = TypeList(*table_type);
  }
  RowBatch kept = KeptTables(stmt, rows, catalog, schema, types);
  Arg folded = UnquotedFold(stmt, table);
  if (kept.rows() == 0 && folded) {
    if (!CopyPattern(stmt, "table name", AsPattern(stmt, folded),
                     pattern.table_pattern, sizeof pattern.table_pattern)) {
      return SQL_ERROR;
    }
    rows = RowBatch();
    rc = RunCatalog(stmt, /*columns_query=*/false, pattern, 5, &rows);
    if (rc == SQL_ERROR) return rc;
    kept = KeptTables(stmt, rows, catalog, schema, types);
  }
  OpenLocalResult(stmt, TablesColumns(odbc2), std::move(kept));
  return rc;
}

SQLRETURN Columns(Statement* stmt, const Arg& catalog, const Arg& schema,
                  const Arg& table, const Arg& column) {
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  if ((table && table->empty()) || (column && column->empty())) {
    // A zero-length pattern matches only the empty name: no table or
    // column has one.
    OpenLocalResult(stmt, ColumnsColumns(odbc2), RowBatch());
    return SQL_SUCCESS;
  }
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
  RowBatch kept = KeptColumns(stmt, rows, catalog, schema);
  Arg folded_table = UnquotedFold(stmt, table);
  Arg folded_column = UnquotedFold(stmt, column);
  if (kept.rows() == 0 && (folded_table || folded_column)) {
    if (!CopyPattern(stmt, "table name",
                     AsPattern(stmt, folded_table ? folded_table : table),
                     pattern.table_pattern, sizeof pattern.table_pattern) ||
        !CopyPattern(stmt, "column name",
                     AsPattern(stmt, folded_column ? folded_column : column),
                     pattern.column_pattern, sizeof pattern.column_pattern)) {
      return SQL_ERROR;
    }
    rows = RowBatch();
    rc = RunCatalog(stmt, /*columns_query=*/true, pattern, 18, &rows);
    if (rc == SQL_ERROR) return rc;
    kept = KeptColumns(stmt, rows, catalog, schema);
  }
  OpenLocalResult(stmt, ColumnsColumns(odbc2), std::move(kept));
  return rc;
}

SQLRETURN GetTypeInfo(Statement* stmt, SQLSMALLINT data_type) {
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  const Dialect* dialect = CatalogDialect(stmt);
  if (dialect == nullptr) return SQL_ERROR;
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
  // The types as the dialect presents them, in order of their codes. A type
  // presented wide stands for the narrow one too: an application that asks
  // for SQL_VARCHAR learns the type its columns have.
  std::vector<std::pair<TypeInfoRow, SQLSMALLINT>> types;  // and its narrow
  for (TypeInfoRow t : dialect->Types()) {
    const SQLSMALLINT narrow = t.type;
    t.type = dialect->PresentedType(t.type, stmt->dbc->wide);
    types.emplace_back(t, narrow);
  }
  std::stable_sort(
      types.begin(), types.end(),
      [](const auto& a, const auto& b) { return a.first.type < b.first.type; });
  RowBatch rows;
  for (const auto& [t, narrow] : types) {
    const std::string name = dialect->PresentedTypeName(t.name);
    SQLSMALLINT shown = odbc2 ? Odbc2Type(t.type) : t.type;
    bool wanted = data_type == SQL_ALL_TYPES || data_type == t.type ||
                  data_type == Odbc2Type(t.type) || data_type == narrow;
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
        {name, Num(shown), Num(t.size), text(t.prefix), text(t.suffix),
         text(t.params), Num(SQL_NULLABLE),
         Num(IsCharType(t.type) ? SQL_TRUE : SQL_FALSE), Num(t.searchable),
         number ? Num(SQL_FALSE) : std::nullopt, Num(SQL_FALSE),
         number ? Num(SQL_FALSE) : std::nullopt, name,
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

// Runs sql (rows of `width` fields) and opens the first columns.size() of
// each row under the given columns; an empty result when query.none.
SQLRETURN OpenQuery(Statement* stmt, const CatalogQuery& query, size_t width,
                    std::vector<ColumnInfo> columns) {
  RowBatch rows;
  if (!query.none && !RunDriverQuery(stmt, query.sql, width, &rows)) {
    return SQL_ERROR;
  }
  RowBatch kept;
  for (size_t r = 0; r < rows.rows(); ++r) {
    kept.AddRow(Fields(rows, r, columns.size()));
  }
  OpenLocalResult(stmt, std::move(columns), std::move(kept));
  return SQL_SUCCESS;
}

// CanStart and the engine: the dialect that writes the statement's catalog
// queries; nullptr with the reason in the diagnostics.
const Dialect* Begin(Statement* stmt) {
  if (!CanStart(stmt)) return nullptr;
  return CatalogDialect(stmt);
}

bool Names(const Statement* stmt) { return stmt->metadata_id == SQL_TRUE; }

bool Required(Statement* stmt, const Arg& arg, const char* what) {
  if (arg) return true;
  stmt->diag.Add("HY009", std::string("the ") + what + " is a null pointer");
  return false;
}

ColumnInfo Char1(const char* name) {
  return Column(name, "CHAR", SQL_CHAR, 1, true);
}

}  // namespace

SQLRETURN PrimaryKeys(Statement* stmt, const Arg& catalog, const Arg& schema,
                      const Arg& table) {
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr || !Required(stmt, table, "table name")) {
    return SQL_ERROR;
  }
  return OpenQuery(
      stmt, dialect->PrimaryKeys({catalog, schema, table}, Names(stmt)), 6,
      Joined({NameColumns(Odbc2(stmt), "TABLE"),
              {Text("COLUMN_NAME", 128, false), Small("KEY_SEQ", false),
               Text("PK_NAME", 128)}}));
}

SQLRETURN ForeignKeys(Statement* stmt, const Arg& pk_catalog,
                      const Arg& pk_schema, const Arg& pk_table,
                      const Arg& fk_catalog, const Arg& fk_schema,
                      const Arg& fk_table) {
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr) return SQL_ERROR;
  if (!pk_table && !fk_table) {
    stmt->diag.Add("HY009", "both table names are null pointers");
    return SQL_ERROR;
  }
  bool odbc2 = Odbc2(stmt);
  // With a primary key table the rows go by the foreign key table, else by
  // the primary key table.
  CatalogQuery query =
      dialect->ForeignKeys({pk_catalog, pk_schema, pk_table},
                           {fk_catalog, fk_schema, fk_table}, Names(stmt));
  return OpenQuery(
      stmt, query, 14,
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
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr || !Required(stmt, table, "table name")) {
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
  // The table's own row (TYPE SQL_TABLE_STAT, counts not kept) first, then
  // each key column of each index; three hidden columns order them.
  CatalogQuery query = dialect->Statistics(
      {catalog, schema, table}, unique == SQL_INDEX_UNIQUE, Names(stmt));
  return OpenQuery(
      stmt, query, 16,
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
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr || !Required(stmt, table, "table name")) {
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
  // The primary key's columns (or, for a table without one, the engine's
  // row identifier where it has one), described as SQLColumns describes
  // them.
  CatalogQuery query =
      dialect->KeyColumns({catalog, schema, table}, Names(stmt));
  RowBatch keys;
  if (!query.none && !RunDriverQuery(stmt, query.sql, 3, &keys)) {
    return SQL_ERROR;
  }
  std::vector<std::string> key_columns;
  std::string table_name;
  for (size_t r = 0; r < keys.rows(); ++r) {
    table_name = std::string(keys.value(r, 0));
    if (keys.value(r, 2) != "0") {
      key_columns.emplace_back(keys.value(r, 1));
    }
  }
  RowBatch rows;
  std::vector<std::optional<std::string>> row_id = dialect->RowIdColumn();
  if (key_columns.empty() && keys.rows() > 0 && !row_id.empty()) {
    if (scope == SQL_SCOPE_CURROW) rows.AddRow(row_id);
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
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr) return SQL_ERROR;
  CatalogQuery query =
      dialect->Procedures({catalog, schema, procedure}, Names(stmt));
  return OpenQuery(stmt, query, 8,
                   Joined({NameColumns(Odbc2(stmt), "PROCEDURE"),
                           {Int("NUM_INPUT_PARAMS"), Int("NUM_OUTPUT_PARAMS"),
                            Int("NUM_RESULT_SETS"), Text("REMARKS", 254),
                            Small("PROCEDURE_TYPE")}}));
}

SQLRETURN ProcedureColumns(Statement* stmt, const Arg& catalog,
                           const Arg& schema, const Arg& procedure,
                           const Arg& column) {
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr) return SQL_ERROR;
  bool odbc2 = Odbc2(stmt);
  std::vector<ColumnInfo> columns =
      Joined({NameColumns(odbc2, "PROCEDURE"),
              {Text("COLUMN_NAME", 128, false), Small("COLUMN_TYPE", false)},
              TypeColumns(odbc2),
              ColumnDetails(odbc2)});
  CatalogQuery query = dialect->ProcedureColumns({catalog, schema, procedure},
                                                 column, Names(stmt));
  RowBatch found;
  if (!query.none && !RunDriverQuery(stmt, query.sql, 8, &found)) {
    return SQL_ERROR;
  }
  RowBatch rows;
  for (size_t r = 0; r < found.rows(); ++r) {
    ColumnInfo t = dialect->TypeOfName(std::string(found.value(r, 5)));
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
  const Dialect* dialect = Begin(stmt);
  if (dialect == nullptr) return SQL_ERROR;
  CatalogQuery query =
      dialect->TablePrivileges({catalog, schema, table}, Names(stmt));
  return OpenQuery(
      stmt, query, 7,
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
  if (stmt->HasCursor()) {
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
