// The catalog functions: SQLTables and SQLColumns over ORVA_SQLTables and
// ORVA_SQLColumns, with their fixed ODBC result columns, and SQLGetTypeInfo
// from the types the gateway reports.
//
// The gateway matches table and column names with SQL LIKE patterns (escape
// '\'); catalog and schema arguments, the table type list, and the special
// listings of catalogs, schemas and table types are applied here to the rows
// it returns.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "driver/handles.h"
#include "driver/module_link.h"
#include "driver/module_records.h"
#include "driver/text_view.h"

namespace lm::driver {
namespace {

// A column of the driver's fixed result sets.
ColumnInfo Column(const char* name, const char* type_name, SQLSMALLINT sql_type,
                  SQLULEN size, bool nullable) {
  ColumnInfo c;
  c.name = name;
  c.type_name = type_name;
  c.sql_type = sql_type;
  c.column_size = size;
  c.nullable = nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  return c;
}

ColumnInfo Text(const char* name, SQLULEN size, bool nullable = true) {
  return Column(name, "VARCHAR", SQL_VARCHAR, size, nullable);
}

ColumnInfo Small(const char* name, bool nullable = true) {
  return Column(name, "SMALLINT", SQL_SMALLINT, 5, nullable);
}

ColumnInfo Int(const char* name, bool nullable = true) {
  return Column(name, "INTEGER", SQL_INTEGER, 10, nullable);
}

std::vector<ColumnInfo> TablesColumns(bool odbc2) {
  return {Text(odbc2 ? "TABLE_QUALIFIER" : "TABLE_CAT", 128),
          Text(odbc2 ? "TABLE_OWNER" : "TABLE_SCHEM", 128),
          Text("TABLE_NAME", 128), Text("TABLE_TYPE", 128),
          Text("REMARKS", 254)};
}

std::vector<ColumnInfo> ColumnsColumns(bool odbc2) {
  return {Text(odbc2 ? "TABLE_QUALIFIER" : "TABLE_CAT", 128),
          Text(odbc2 ? "TABLE_OWNER" : "TABLE_SCHEM", 128),
          Text("TABLE_NAME", 128, false),
          Text("COLUMN_NAME", 128, false),
          Small("DATA_TYPE", false),
          Text("TYPE_NAME", 128, false),
          Int(odbc2 ? "PRECISION" : "COLUMN_SIZE"),
          Int(odbc2 ? "LENGTH" : "BUFFER_LENGTH"),
          Small(odbc2 ? "SCALE" : "DECIMAL_DIGITS"),
          Small(odbc2 ? "RADIX" : "NUM_PREC_RADIX"),
          Small("NULLABLE", false),
          Text("REMARKS", 254),
          Text("COLUMN_DEF", 254),
          Small("SQL_DATA_TYPE", false),
          Small("SQL_DATETIME_SUB"),
          Int("CHAR_OCTET_LENGTH"),
          Int("ORDINAL_POSITION", false),
          Text("IS_NULLABLE", 254)};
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
    std::string item = text.substr(i, comma == std::string::npos
                                          ? std::string::npos
                                          : comma - i);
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

// In SQL_ATTR_METADATA_ID mode the arguments are names, not patterns.
std::string AsPattern(const Statement* stmt, const Arg& arg) {
  if (!arg) return "";
  if (stmt->metadata_id != SQL_TRUE) return *arg;
  std::string out;
  for (char c : *arg) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Runs ORVA_SQLTables or ORVA_SQLColumns and decodes the rows. Rows the
// gateway left out (they did not fit in one reply) give a warning.
SQLRETURN RunCatalog(Statement* stmt, bool columns_query,
                     const CatalogPattern& pattern, size_t width,
                     RowBatch* rows) {
  const login_dialog::Module* api =
      LoadModule(stmt->dbc, &stmt->diag, "08003");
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
  if (!rows->Decode(FieldText(record->information),
                    RowBatch::Shape::kExact, width, &why)) {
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

bool CanStart(Statement* stmt) {
  if (!stmt->dbc->connected) {
    stmt->diag.Add("08003", "the connection is not open");
    return false;
  }
  if (stmt->state == Statement::State::kCursorOpen) {
    stmt->diag.Add("24000", "a cursor is open on the statement: close it first");
    return false;
  }
  return true;
}

std::optional<std::string> Field(const RowBatch& rows, size_t row,
                                 size_t column) {
  if (rows.is_null(row, column)) return std::nullopt;
  return std::string(rows.value(row, column));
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
  stmt->diag.Clear();
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = OdbcVersion(stmt) == SQL_OV_ODBC2;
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
    if (!MatchesName(rows, r, 0, catalog, false) ||
        !MatchesName(rows, r, 1, schema, stmt->metadata_id != SQL_TRUE)) {
      continue;
    }
    if (!types.empty()) {
      std::string_view type = rows.value(r, 3);
      bool wanted = std::any_of(
          types.begin(), types.end(),
          [&](const std::string& t) { return EqualsNoCase(t, type); });
      if (!wanted) continue;
    }
    std::vector<std::optional<std::string>> row;
    for (size_t c = 0; c < 5; ++c) row.push_back(Field(rows, r, c));
    kept.AddRow(row);
  }
  OpenLocalResult(stmt, TablesColumns(odbc2), std::move(kept));
  return rc;
}

SQLRETURN Columns(Statement* stmt, const Arg& catalog, const Arg& schema,
                  const Arg& table, const Arg& column) {
  stmt->diag.Clear();
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = OdbcVersion(stmt) == SQL_OV_ODBC2;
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
    if (!MatchesName(rows, r, 0, catalog, false) ||
        !MatchesName(rows, r, 1, schema, stmt->metadata_id != SQL_TRUE)) {
      continue;
    }
    std::vector<std::optional<std::string>> row;
    for (size_t c = 0; c < 18; ++c) row.push_back(Field(rows, r, c));
    if (odbc2 && row[4]) {
      // DATA_TYPE in the codes an ODBC 2 application knows.
      auto type = static_cast<SQLSMALLINT>(std::atoi(row[4]->c_str()));
      row[4] = std::to_string(Odbc2Type(type));
    }
    kept.AddRow(row);
  }
  OpenLocalResult(stmt, ColumnsColumns(odbc2), std::move(kept));
  return rc;
}

SQLRETURN GetTypeInfo(Statement* stmt, SQLSMALLINT data_type) {
  stmt->diag.Clear();
  if (!CanStart(stmt)) return SQL_ERROR;
  bool odbc2 = OdbcVersion(stmt) == SQL_OV_ODBC2;
  bool postgres = strncasecmp(stmt->dbc->engine.c_str(), "PostgreSQL", 10) == 0;
  struct TypeRow {
    const char* name;
    SQLSMALLINT type;
    long size;
    const char* prefix;
    const char* params;
    SQLSMALLINT searchable;
    bool is_unsigned_null;  // UNSIGNED_ATTRIBUTE does not apply
  };
  // The types the gateway reports in its column descriptions, sorted by
  // type code as ODBC asks.
  const TypeRow kTypes[] = {
      {postgres ? "boolean" : "BOOLEAN", SQL_BIT, 1, nullptr, nullptr,
       SQL_PRED_BASIC, true},
      {"BIGINT", SQL_BIGINT, 19, nullptr, nullptr, SQL_PRED_BASIC, false},
      {postgres ? "bytea" : "BLOB", SQL_VARBINARY, 1073741823, nullptr,
       nullptr, SQL_PRED_NONE, true},
      {"TEXT", SQL_LONGVARCHAR, 1073741823, "'", nullptr, SQL_SEARCHABLE,
       true},
      {"NUMERIC", SQL_NUMERIC, 38, nullptr, "precision,scale", SQL_PRED_BASIC,
       false},
      {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, SQL_PRED_BASIC, false},
      {"DOUBLE PRECISION", SQL_DOUBLE, 15, nullptr, nullptr, SQL_PRED_BASIC,
       false},
      {"VARCHAR", SQL_VARCHAR, 65535, "'", "max length", SQL_SEARCHABLE, true},
      {"DATE", SQL_TYPE_DATE, 10, "'", nullptr, SQL_PRED_BASIC, true},
      {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, "'", nullptr, SQL_PRED_BASIC,
       true},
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
    SQLSMALLINT shown = odbc2 ? Odbc2Type(t.type) : t.type;
    bool wanted = data_type == SQL_ALL_TYPES || data_type == t.type ||
                  data_type == Odbc2Type(t.type);
    if (!wanted) continue;
    auto text = [](const char* s) -> std::optional<std::string> {
      if (s == nullptr) return std::nullopt;
      return std::string(s);
    };
    auto num = [](long n) -> std::optional<std::string> {
      return std::to_string(n);
    };
    SQLSMALLINT radix = NumPrecRadix(t.type);
    bool scaled = t.type == SQL_NUMERIC;
    rows.AddRow({
        std::string(t.name), num(shown), num(t.size), text(t.prefix),
        text(t.prefix), text(t.params), num(SQL_NULLABLE),
        num(IsCharType(t.type) ? SQL_TRUE : SQL_FALSE), num(t.searchable),
        t.is_unsigned_null ? std::nullopt : num(SQL_FALSE), num(SQL_FALSE),
        t.is_unsigned_null ? std::nullopt : num(SQL_FALSE),
        std::string(t.name), scaled ? num(0) : std::nullopt,
        scaled ? num(38) : std::nullopt, num(VerboseType(t.type)),
        DateTimeSubcode(t.type) ? num(DateTimeSubcode(t.type)) : std::nullopt,
        radix ? num(radix) : std::nullopt, std::nullopt});
  }
  OpenLocalResult(stmt, std::move(columns), std::move(rows));
  return SQL_SUCCESS;
}

}  // namespace lm::driver
