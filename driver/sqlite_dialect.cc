// SQLite's dialect: its literals, functions, types, catalog (sqlite_schema
// and the table pragmas) and its result codes.

#include <cmath>
#include <string>

#include "common/hex.h"
#include "driver/dialect.h"

namespace lm::driver {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// SQLite's primary result codes the fallback mapping distinguishes.
enum SqliteCode {
  kSqliteError = 1,
  kSqliteNoMem = 7,
  kSqliteInterrupt = 9,
  kSqliteTooBig = 18,
  kSqliteConstraint = 19,
  kSqliteMismatch = 20,
  kSqliteAuth = 23,
};

// The ODBC scalar functions SQLite has, and their forms.
constexpr FunctionForm kFunctions[] = {
    {"ASCII", "unicode($1)"},
    {"BIT_LENGTH", "(length(CAST($1 AS BLOB)) * 8)"},
    {"CHAR", "char($1)"},
    {"CHAR_LENGTH", "length($1)"},
    {"CHARACTER_LENGTH", "length($1)"},
    {"CONCAT", "($1 || $2)"},
    {"LCASE", "lower($1)"},
    {"LEFT", "substr($1, 1, $2)"},
    {"LENGTH", "length(rtrim($1))"},
    {"LOCATE", "instr($2, $1)"},
    {"LTRIM", "ltrim($1)"},
    {"OCTET_LENGTH", "length(CAST($1 AS BLOB))"},
    {"REPLACE", "replace($1, $2, $3)"},
    {"RIGHT", "substr($1, -($2))"},
    {"RTRIM", "rtrim($1)"},
    {"SPACE", "printf('%*s', $1, '')"},
    {"SUBSTRING", "substr($1, $2, $3)"},
    {"UCASE", "upper($1)"},
    {"ABS", "abs($1)"},
    {"ACOS", "acos($1)"},
    {"ASIN", "asin($1)"},
    {"ATAN", "atan($1)"},
    {"ATAN2", "atan2($1, $2)"},
    {"CEILING", "ceiling($1)"},
    {"COS", "cos($1)"},
    {"COT", "(1.0 / tan($1))"},
    {"DEGREES", "degrees($1)"},
    {"EXP", "exp($1)"},
    {"FLOOR", "floor($1)"},
    {"LOG", "ln($1)"},
    {"LOG10", "log10($1)"},
    {"MOD", "($1 % $2)"},
    {"PI", "pi()"},
    {"POWER", "power($1, $2)"},
    {"RADIANS", "radians($1)"},
    {"ROUND", "round($1, $2)"},
    {"SIGN", "sign($1)"},
    {"SIN", "sin($1)"},
    {"SQRT", "sqrt($1)"},
    {"TAN", "tan($1)"},
    {"TRUNCATE", "trunc($1 * power(10, $2)) / power(10, $2)"},
    {"CURDATE", "date('now')"},
    {"CURTIME", "time('now')"},
    {"CURRENT_DATE", "date('now')"},
    {"CURRENT_TIME", "time('now')"},
    {"CURRENT_TIMESTAMP", "datetime('now')"},
    {"NOW", "datetime('now')"},
    {"DAYNAME",
     "(CASE CAST(strftime('%w', $1) AS INTEGER) WHEN 0 THEN 'Sunday' WHEN 1 "
     "THEN 'Monday' WHEN 2 THEN 'Tuesday' WHEN 3 THEN 'Wednesday' WHEN 4 "
     "THEN 'Thursday' WHEN 5 THEN 'Friday' ELSE 'Saturday' END)"},
    {"DAYOFMONTH", "CAST(strftime('%d', $1) AS INTEGER)"},
    {"DAYOFWEEK", "(CAST(strftime('%w', $1) AS INTEGER) + 1)"},
    {"DAYOFYEAR", "CAST(strftime('%j', $1) AS INTEGER)"},
    {"HOUR", "CAST(strftime('%H', $1) AS INTEGER)"},
    {"MINUTE", "CAST(strftime('%M', $1) AS INTEGER)"},
    {"MONTH", "CAST(strftime('%m', $1) AS INTEGER)"},
    {"QUARTER", "((CAST(strftime('%m', $1) AS INTEGER) + 2) / 3)"},
    {"SECOND", "CAST(strftime('%S', $1) AS INTEGER)"},
    {"WEEK", "(CAST(strftime('%W', $1) AS INTEGER) + 1)"},
    {"YEAR", "CAST(strftime('%Y', $1) AS INTEGER)"},
    {"DATABASE", "'main'"},
    {"IFNULL", "ifnull($1, $2)"},
};

// The catalog and the schema: SQLite's tables have neither, so an argument
// matches only as an empty name.
void Place(CatalogWhere* w, const Arg& catalog, const Arg& schema,
           bool schema_pattern) {
  if (catalog && !catalog->empty()) w->none = true;
  if (schema) {
    bool matches = schema_pattern && !w->names() ? LikeMatches("", *schema)
                                                 : schema->empty();
    if (!matches) w->none = true;
  }
}

class Sqlite final : public Dialect {
 public:
  const char* name() const override { return "SQLite"; }

  SqlSyntax syntax() const override {
    SqlSyntax s;
    s.bracket_identifiers = true;
    return s;
  }

  std::string StringLiteral(std::string_view text) const override {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    out.push_back('\'');
    return out;
  }

  bool TextLiteral(std::string_view text, std::string* out,
                   Diagnostics*) const override {
    for (size_t i = 0; i < text.size();) {
      size_t n = PlainLiteralCharLength(text, i);
      if (n == 0) {
        // The bytes exactly, whatever they are: SQLite keeps a text's bytes.
        *out = "CAST(" + BlobLiteral(text) + " AS TEXT)";
        return true;
      }
      i += n;
    }
    *out = StringLiteral(text);
    return true;
  }

  std::string BlobLiteral(std::string_view bytes) const override {
    return "X'" + lm::Hex(bytes, lm::HexCase::kLower) + "'";
  }

  bool RealLiteral(double v, bool single, std::string* out,
                   Diagnostics* diag) const override {
    if (std::isnan(v)) {
      diag->Add("22003", "SQLite has no literal for NaN");
      return false;
    }
    if (std::isinf(v)) {
      *out = v > 0 ? "9e999" : "(-9e999)";  // SQLite reads these as infinity
      return true;
    }
    std::string s = ShortestReal(v, single);
    *out = v < 0 ? "(" + s + ")" : s;
    return true;
  }

  std::string BitLiteral(bool value) const override {
    return value ? "1" : "0";
  }

  std::string DateTimeLiteral(DateTimeKind,
                              const std::string& text) const override {
    return "'" + text + "'";
  }

  std::string GuidLiteral(const std::string& text) const override {
    return "'" + text + "'";
  }

  const char* ScalarFunction(std::string_view odbc_name) const override {
    return FindFunctionForm(std::begin(kFunctions), std::end(kFunctions),
                            odbc_name);
  }

  std::string DateTimeEscape(DateTimeKind,
                             std::string_view literal) const override {
    return std::string(literal);
  }

  bool ProcedureCall(std::string_view rest, std::string*,
                     Diagnostics* diag) const override {
    diag->Add("HYC00", "{call " + std::string(rest) +
                           "}: SQLite has no stored procedures");
    return false;
  }

  std::vector<std::string> TableTypes() const override {
    return {"TABLE", "VIEW"};
  }

  std::vector<TypeInfoRow> Types() const override {
    // Every type a column can be declared with and the gateway describes as
    // that type, by type code as ODBC orders them. Texts and blobs hold up
    // to 10^9 bytes. SQLite's REAL is a double, not ODBC's single REAL.
    const char* const q = "'";
    const long big = 1000000000;
    return {
        {SQL_BIT, "BOOLEAN", 1, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_TINYINT, "TINYINT", 3, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_BIGINT, "BIGINT", 19, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_LONGVARBINARY, "BLOB", big, "X'", q, nullptr, SQL_PRED_BASIC},
        {SQL_VARBINARY, "BLOB", big, "X'", q, nullptr, SQL_PRED_BASIC},
        {SQL_LONGVARCHAR, "TEXT", big, q, q, nullptr, SQL_SEARCHABLE},
        {SQL_CHAR, "CHAR", big, q, q, "length", SQL_SEARCHABLE},
        {SQL_NUMERIC, "NUMERIC", 38, nullptr, nullptr, "precision,scale",
         SQL_PRED_BASIC},
        {SQL_DECIMAL, "DECIMAL", 38, nullptr, nullptr, "precision,scale",
         SQL_PRED_BASIC},
        {SQL_INTEGER, "INTEGER", 10, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_SMALLINT, "SMALLINT", 5, nullptr, nullptr, nullptr,
         SQL_PRED_BASIC},
        {SQL_FLOAT, "FLOAT", 15, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_DOUBLE, "DOUBLE", 15, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_DOUBLE, "REAL", 15, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_VARCHAR, "VARCHAR", big, q, q, "max length", SQL_SEARCHABLE},
        {SQL_TYPE_DATE, "DATE", 10, q, q, nullptr, SQL_PRED_BASIC},
        {SQL_TYPE_TIMESTAMP, "TIMESTAMP", 26, q, q, nullptr, SQL_PRED_BASIC},
    };
  }

  ColumnInfo TypeOfName(const std::string& type) const override {
    ColumnInfo c;
    c.type_name = type;
    c.sql_type = SQL_LONGVARCHAR;
    return c;
  }

  // The declared names and the narrow types, as the gateway gives them.
  std::string PresentedTypeName(const std::string& name) const override {
    return name;
  }
  SQLSMALLINT PresentedType(SQLSMALLINT sql_type, bool) const override {
    return sql_type;
  }

  const EngineInfo& info() const override {
    // SQLite keeps names as written and compares them without case; it sets
    // no limit on names; its transactions are serialisable.
    static const EngineInfo kInfo{SQL_IC_MIXED,        SQL_IC_MIXED, "", 0, 0,
                                  SQL_TXN_SERIALIZABLE};
    return kInfo;
  }

  // A gateway that gives SQLite's English text without a SQLSTATE: the
  // result code and the text tell the state.
  const char* StateOfUnprefixedError(int32_t code,
                                     std::string_view text) const override {
    switch (code & 0xFF) {
      case kSqliteError:
        if (Contains(text, "no such table")) return "42S02";
        if (Contains(text, "no such column")) return "42S22";
        if (Contains(text, "already exists") && !Contains(text, "index")) {
          return "42S01";
        }
        return "42000";
      case kSqliteAuth:
        return "42000";
      case kSqliteConstraint:
        return "23000";
      case kSqliteTooBig:
        return "22001";
      case kSqliteMismatch:
        return "22018";
      case kSqliteInterrupt:
        return "HY008";
      case kSqliteNoMem:
        return "HY001";
      default:
        return "HY000";
    }
  }

  bool HasNotices() const override { return false; }

  std::vector<std::string> SessionStatements(
      const SessionOptions&) const override {
    return {};  // a failed statement never aborts a transaction of SQLite
  }

  // --- Catalog: sqlite_schema and its pragmas -----------------------------

  CatalogWhere Where(bool names) const {
    // Names compare without case, as SQLite itself compares them.
    return CatalogWhere(*this, names, " COLLATE NOCASE");
  }

  CatalogWhere TableWhere(const CatalogNames& t, bool names) const {
    CatalogWhere w = Where(names);
    Place(&w, t.catalog, t.schema, false);
    w.Is("m.name", t.name);
    return w;
  }

  CatalogQuery PrimaryKeys(const CatalogNames& table,
                           bool names) const override {
    CatalogWhere w = TableWhere(table, names);
    return {
        "SELECT NULL, NULL, m.name, p.name, p.pk, NULL"
        " FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p"
        " WHERE m.type = 'table' AND p.pk > 0" +
            w.Text() + " ORDER BY m.name, p.pk",
        w.none};
  }

  CatalogQuery ForeignKeys(const CatalogNames& pk, const CatalogNames& fk,
                           bool names) const override {
    CatalogWhere w = Where(names);
    Place(&w, pk.catalog, pk.schema, false);
    Place(&w, fk.catalog, fk.schema, false);
    w.Is("pm.name", pk.name);
    w.Is("m.name", fk.name);
    auto rule = [](const char* x) {
      return std::string("CASE ") + x +
             " WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1"
             " WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 4 ELSE 3 END";
    };
    // With a primary key table the rows go by the foreign key table, else
    // by the primary key table. A reference without columns names the
    // primary key of its table.
    return {
        "SELECT NULL, NULL, pm.name, coalesce(f.\"to\", (SELECT q.name "
        "FROM pragma_table_info(pm.name) AS q WHERE q.pk = f.seq + 1)),"
        " NULL, NULL, m.name, f.\"from\", f.seq + 1, " +
            rule("f.on_update") + ", " + rule("f.on_delete") +
            ", NULL, NULL, NULL"
            " FROM sqlite_schema AS m JOIN pragma_foreign_key_list(m.name) "
            "AS f JOIN sqlite_schema AS pm ON pm.type = 'table'"
            " AND pm.name = f.\"table\" COLLATE NOCASE"
            " WHERE m.type = 'table'" +
            w.Text() +
            (pk.name ? " ORDER BY m.name, f.id, f.seq"
                     : " ORDER BY pm.name, f.id, f.seq"),
        w.none};
  }

  CatalogQuery Statistics(const CatalogNames& table, bool only_unique,
                          bool names) const override {
    CatalogWhere w = TableWhere(table, names);
    return {
        "SELECT NULL, NULL, m.name, NULL, NULL, NULL, 0, NULL, NULL, NULL,"
        " NULL, NULL, NULL, 0, '', 0 FROM sqlite_schema AS m"
        " WHERE m.type = 'table'" +
            w.Text() +
            " UNION ALL SELECT NULL, NULL, m.name, 1 - l.\"unique\", NULL,"
            " l.name, 3, x.seqno + 1, x.name,"
            " CASE x.\"desc\" WHEN 1 THEN 'D' ELSE 'A' END, NULL, NULL, "
            "NULL, 1, l.name, x.seqno FROM sqlite_schema AS m"
            " JOIN pragma_index_list(m.name) AS l"
            " JOIN pragma_index_xinfo(l.name) AS x"
            " WHERE m.type = 'table' AND x.key = 1" +
            (only_unique ? std::string(" AND l.\"unique\" = 1") : "") +
            w.Text() + " ORDER BY 14, 4, 15, 16",
        w.none};
  }

  CatalogQuery KeyColumns(const CatalogNames& table,
                          bool names) const override {
    CatalogWhere w = TableWhere(table, names);
    return {
        "SELECT m.name, p.name, p.pk FROM sqlite_schema AS m"
        " JOIN pragma_table_info(m.name) AS p WHERE m.type = 'table'" +
            w.Text() + " ORDER BY p.pk",
        w.none};
  }

  // A table without a primary key has its rowid, a pseudo column.
  std::vector<std::optional<std::string>> RowIdColumn() const override {
    auto num = [](long long n) { return std::to_string(n); };
    return {num(SQL_SCOPE_CURROW),
            std::string("rowid"),
            num(SQL_BIGINT),
            std::string("INTEGER"),
            num(19),
            num(8),
            num(0),
            num(SQL_PC_PSEUDO)};
  }

  // SQLite has no stored procedures and grants nothing to anyone (whoever
  // opens the file may do all): these lists are empty.
  CatalogQuery Procedures(const CatalogNames&, bool) const override {
    return {"", true};
  }
  CatalogQuery ProcedureColumns(const CatalogNames&, const Arg&,
                                bool) const override {
    return {"", true};
  }
  CatalogQuery TablePrivileges(const CatalogNames&, bool) const override {
    return {"", true};
  }
};

}  // namespace

const Dialect& SqliteDialect() {
  static const Sqlite kDialect;
  return kDialect;
}

}  // namespace lm::driver
