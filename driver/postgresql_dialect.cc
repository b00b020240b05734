// PostgreSQL's dialect: its literals, functions, types, catalog (pg_catalog
// and information_schema) and its session settings.

#include <cmath>
#include <string>

#include "common/ascii_text.h"
#include "common/hex.h"
#include "driver/dialect.h"

namespace lm::driver {
namespace {

// The ODBC scalar functions PostgreSQL has, and their forms; POSITION,
// RAND and EXTRACT call the function of that name as written.
constexpr FunctionForm kFunctions[] = {
    {"ASCII", "ascii($1)"},
    {"BIT_LENGTH", "bit_length($1)"},
    {"CHAR", "chr($1)"},
    {"CHAR_LENGTH", "char_length($1)"},
    {"CHARACTER_LENGTH", "character_length($1)"},
    {"CONCAT", "($1 || $2)"},
    {"INSERT", "overlay($1 placing $4 from $2 for $3)"},
    {"LCASE", "lower($1)"},
    {"LEFT", "left($1, $2)"},
    {"LENGTH", "length(rtrim($1))"},
    {"LOCATE", "strpos($2, $1)"},
    {"LTRIM", "ltrim($1)"},
    {"OCTET_LENGTH", "octet_length($1)"},
    {"POSITION", "position"},
    {"REPEAT", "repeat($1, $2)"},
    {"REPLACE", "replace($1, $2, $3)"},
    {"RIGHT", "right($1, $2)"},
    {"RTRIM", "rtrim($1)"},
    {"SPACE", "repeat(' ', $1)"},
    {"SUBSTRING", "substr($1, $2, $3)"},
    {"UCASE", "upper($1)"},
    {"ABS", "abs($1)"},
    {"ACOS", "acos($1)"},
    {"ASIN", "asin($1)"},
    {"ATAN", "atan($1)"},
    {"ATAN2", "atan2($1, $2)"},
    {"CEILING", "ceiling($1)"},
    {"COS", "cos($1)"},
    {"COT", "cot($1)"},
    {"DEGREES", "degrees($1)"},
    {"EXP", "exp($1)"},
    {"FLOOR", "floor($1)"},
    {"LOG", "ln($1)"},
    {"LOG10", "log(10, $1)"},
    {"MOD", "mod($1, $2)"},
    {"PI", "pi()"},
    {"POWER", "power($1, $2)"},
    {"RADIANS", "radians($1)"},
    {"RAND", "random"},
    {"ROUND", "round(($1)::numeric, $2)"},
    {"SIGN", "sign($1)"},
    {"SIN", "sin($1)"},
    {"SQRT", "sqrt($1)"},
    {"TAN", "tan($1)"},
    {"TRUNCATE", "trunc(($1)::numeric, $2)"},
    {"CURDATE", "CURRENT_DATE"},
    {"CURTIME", "LOCALTIME(0)"},
    {"CURRENT_DATE", "CURRENT_DATE"},
    {"CURRENT_TIME", "LOCALTIME"},
    {"CURRENT_TIMESTAMP", "LOCALTIMESTAMP"},
    {"NOW", "LOCALTIMESTAMP(0)"},
    {"DAYNAME", "trim(to_char($1, 'Day'))"},
    {"DAYOFMONTH", "CAST(extract(day FROM $1) AS INTEGER)"},
    {"DAYOFWEEK", "(CAST(extract(dow FROM $1) AS INTEGER) + 1)"},
    {"DAYOFYEAR", "CAST(extract(doy FROM $1) AS INTEGER)"},
    {"HOUR", "CAST(extract(hour FROM $1) AS INTEGER)"},
    {"MINUTE", "CAST(extract(minute FROM $1) AS INTEGER)"},
    {"MONTH", "CAST(extract(month FROM $1) AS INTEGER)"},
    {"MONTHNAME", "trim(to_char($1, 'Month'))"},
    {"QUARTER", "CAST(extract(quarter FROM $1) AS INTEGER)"},
    {"SECOND", "CAST(floor(extract(second FROM $1)) AS INTEGER)"},
    {"WEEK", "CAST(extract(week FROM $1) AS INTEGER)"},
    {"YEAR", "CAST(extract(year FROM $1) AS INTEGER)"},
    {"EXTRACT", "extract"},
    {"DATABASE", "current_database()"},
    {"IFNULL", "coalesce($1, $2)"},
    {"USER", "current_user"},
};

const char* KindName(DateTimeKind kind) {
  switch (kind) {
    case DateTimeKind::kDate:
      return "DATE";
    case DateTimeKind::kTime:
      return "TIME";
    default:
      return "TIMESTAMP";
  }
}

// The FROM and WHERE of the columns of primary keys: the key o, its table c
// in schema n, and each column a at its place k.seq.
const char kKeyColumns[] =
    " FROM pg_constraint AS o"
    " JOIN pg_class AS c ON c.oid = o.conrelid"
    " JOIN pg_namespace AS n ON n.oid = c.relnamespace"
    " CROSS JOIN LATERAL unnest(o.conkey) WITH ORDINALITY AS k(num, seq)"
    " JOIN pg_attribute AS a ON a.attrelid = c.oid AND a.attnum = k.num"
    " WHERE o.contype = 'p'";

// The catalog (the database) and the schema (expression schema_expr);
// without a schema the system's own are left out.
void Place(CatalogWhere* w, const Arg& catalog, const Arg& schema,
           bool schema_pattern, const std::string& schema_expr) {
  if (catalog) w->Add("current_database() = " + w->Lit(*catalog));
  if (schema) {
    schema_pattern ? w->Like(schema_expr, schema) : w->Is(schema_expr, schema);
  } else {
    w->Add(schema_expr +
           " NOT IN ('pg_catalog', 'information_schema', 'pg_toast')");
  }
}

class Postgresql final : public Dialect {
 public:
  const char* name() const override { return "PostgreSQL"; }

  SqlSyntax syntax() const override {
    SqlSyntax s;
    s.escape_strings = true;
    s.dollar_quotes = true;
    s.nested_comments = true;
    return s;
  }

  // An E'' literal whose backslashes are doubled too, so that it means the
  // same whatever standard_conforming_strings says.
  std::string StringLiteral(std::string_view text) const override {
    std::string out = "E'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out.push_back(c);
      out.push_back(c);
    }
    out.push_back('\'');
    return out;
  }

  bool TextLiteral(std::string_view text, std::string* out,
                   Diagnostics* diag) const override {
    if (text.find('\0') != std::string_view::npos) {
      diag->Add("22021",
                "a text parameter holds the NUL character, which a "
                "PostgreSQL text cannot hold");
      return false;
    }
    if (!IsValidUtf8(text)) {
      diag->Add("22021",
                "a text parameter holds bytes that are not UTF-8, which a "
                "PostgreSQL text cannot hold");
      return false;
    }
    bool plain = true;  // every character one an XML request carries as is
    for (size_t i = 0; i < text.size();) {
      size_t n = PlainLiteralCharLength(text, i);
      if (n == 0) {
        plain = false;
        break;
      }
      i += n;
    }
    bool escapes = !plain || text.find('\\') != std::string_view::npos;
    std::string s = escapes ? "E'" : "'";
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      auto u = static_cast<unsigned char>(c);
      if (c == '\'') {
        s += "''";
      } else if (escapes && c == '\\') {
        s += "\\\\";
      } else if (escapes && u < 0x80 && PlainLiteralCharLength(text, i) == 0) {
        s += "\\x";
        lm::AppendHex(std::string_view(&c, 1), lm::HexCase::kLower, &s);
      } else if (escapes && u == 0xef && i + 2 < text.size() &&
                 PlainLiteralCharLength(text, i) == 0) {
        s += static_cast<unsigned char>(text[i + 2]) == 0xbe ? "\\uFFFE"
                                                             : "\\uFFFF";
        i += 2;
      } else {
        s += c;
      }
    }
    *out = s + "'";
    return true;
  }

  std::string BlobLiteral(std::string_view bytes) const override {
    return "decode('" + lm::Hex(bytes, lm::HexCase::kLower) + "','hex')";
  }

  // A finite real is a plain numeric constant, which PostgreSQL takes for
  // whatever numeric type the context wants (double precision, numeric,
  // money); a cast to double precision would be refused where a money is
  // assigned. The shortest round-trip digits give the same double back.
  // The special values have no numeric constant: float8 literals.
  bool RealLiteral(double v, bool single, std::string* out,
                   Diagnostics*) const override {
    if (std::isnan(v) || std::isinf(v)) {
      *out = std::isnan(v) ? "'NaN'::float8"
             : v > 0       ? "'Infinity'::float8"
                           : "'-Infinity'::float8";
      return true;
    }
    std::string s = ShortestReal(v, single);
    *out = v < 0 ? "(" + s + ")" : s;
    return true;
  }

  // The quoted form, which a boolean and an integer take alike.
  std::string BitLiteral(bool value) const override {
    return value ? "'1'" : "'0'";
  }

  std::string DateTimeLiteral(DateTimeKind kind,
                              const std::string& text) const override {
    return std::string(KindName(kind)) + " '" + text + "'";
  }

  // A quoted literal of no type: it becomes the uuid (or text) the context
  // wants.
  std::string GuidLiteral(const std::string& text) const override {
    return "'" + text + "'";
  }

  const char* ScalarFunction(std::string_view odbc_name) const override {
    return FindFunctionForm(std::begin(kFunctions), std::end(kFunctions),
                            odbc_name);
  }

  std::string DateTimeEscape(DateTimeKind kind,
                             std::string_view literal) const override {
    return std::string(KindName(kind)) + " " + std::string(literal);
  }

  bool ProcedureCall(std::string_view rest, std::string* out,
                     Diagnostics*) const override {
    *out = "CALL " + std::string(rest) +
           (rest.find('(') == std::string_view::npos ? "()" : "");
    return true;
  }

  std::vector<std::string> TableTypes() const override {
    return {"FOREIGN TABLE", "LOCAL TEMPORARY", "TABLE", "VIEW"};
  }

  std::vector<TypeInfoRow> Types() const override {
    // A varchar holds up to 10485760 characters, a text or bytea up to 1 GB.
    const char* const q = "'";
    const long gb = 1073741823;
    return {
        {SQL_BIT, "boolean", 1, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_BIGINT, "bigint", 19, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_LONGVARBINARY, "bytea", gb, "'\\x", q, nullptr, SQL_PRED_BASIC},
        {SQL_VARBINARY, "bytea", gb, "'\\x", q, nullptr, SQL_PRED_BASIC},
        {SQL_LONGVARCHAR, "text", gb, q, q, nullptr, SQL_SEARCHABLE},
        {SQL_CHAR, "character", 10485760, q, q, "length", SQL_SEARCHABLE},
        {SQL_NUMERIC, "numeric", 1000, nullptr, nullptr, "precision,scale",
         SQL_PRED_BASIC},
        {SQL_DECIMAL, "decimal", 1000, nullptr, nullptr, "precision,scale",
         SQL_PRED_BASIC},
        {SQL_INTEGER, "integer", 10, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_SMALLINT, "smallint", 5, nullptr, nullptr, nullptr,
         SQL_PRED_BASIC},
        {SQL_FLOAT, "float", 15, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_REAL, "real", 7, nullptr, nullptr, nullptr, SQL_PRED_BASIC},
        {SQL_DOUBLE, "double precision", 15, nullptr, nullptr, nullptr,
         SQL_PRED_BASIC},
        {SQL_VARCHAR, "character varying", 10485760, q, q, "max length",
         SQL_SEARCHABLE},
        {SQL_TYPE_DATE, "date", 10, q, q, nullptr, SQL_PRED_BASIC},
        {SQL_TYPE_TIMESTAMP, "timestamp", 26, q, q, nullptr, SQL_PRED_BASIC},
    };
  }

  // The SQL type of the type format_type names, as the gateway describes
  // such a column.
  ColumnInfo TypeOfName(const std::string& name) const override {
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

  // pg_type's name (int4, varchar, bpchar, timestamptz), as ODBC clients
  // of PostgreSQL know the types; an array's is its element's with a
  // leading underscore. A name that is no built-in type's SQL name (a
  // user's type, numeric, text, uuid...) is that already.
  std::string PresentedTypeName(const std::string& name) const override {
    static const std::pair<const char*, const char*> kNames[] = {
        {"boolean", "bool"},
        {"bigint", "int8"},
        {"integer", "int4"},
        {"smallint", "int2"},
        {"real", "float4"},
        {"double precision", "float8"},
        {"character varying", "varchar"},
        {"character", "bpchar"},
        {"\"char\"", "char"},
        {"bit varying", "varbit"},
        {"time without time zone", "time"},
        {"time with time zone", "timetz"},
        {"timestamp without time zone", "timestamp"},
        {"timestamp with time zone", "timestamptz"},
    };
    std::string base = name;
    const bool array =
        base.size() > 2 && base.compare(base.size() - 2, 2, "[]") == 0;
    if (array) base.resize(base.size() - 2);
    for (const auto& [sql_name, type_name] : kNames) {
      if (base == sql_name) {
        base = type_name;
        break;
      }
    }
    return array ? "_" + base : base;
  }

  // psqlODBC's Unicode driver, whose behaviour PostgreSQL's ODBC clients
  // know, describes text as the wide types to an application of the wide
  // entry points; so does this one (the values are the same either way).
  SQLSMALLINT PresentedType(SQLSMALLINT sql_type, bool wide) const override {
    return wide ? WideCharType(sql_type) : sql_type;
  }

  const EngineInfo& info() const override {
    // Unquoted names fold to lower case, quoted ones are kept; names have at
    // most 63 bytes; a transaction reads committed rows.
    static const EngineInfo kInfo{
        SQL_IC_LOWER,
        SQL_IC_SENSITIVE,
        "schema",
        SQL_SU_DML_STATEMENTS | SQL_SU_TABLE_DEFINITION |
            SQL_SU_INDEX_DEFINITION | SQL_SU_PRIVILEGE_DEFINITION,
        63,
        SQL_TXN_READ_COMMITTED};
    return kInfo;
  }

  // The gateway prefixes every PostgreSQL error with its SQLSTATE; one
  // without (a failure of the gateway's own) is a general error.
  const char* StateOfUnprefixedError(int32_t, std::string_view) const override {
    return "HY000";
  }

  // OnError=transaction: a failed statement aborts the open transaction,
  // as the server has it; the gateway's default ends the statement only.
  bool HasNotices() const override { return true; }

  std::vector<std::string> SessionStatements(
      const SessionOptions& options) const override {
    if (lm::EqualsIgnoringAsciiCase(options.on_error, "transaction")) {
      return {"@@DOZOD-SET on_error=transaction"};
    }
    return {};
  }

  // --- Catalog: pg_catalog and information_schema -------------------------

  CatalogWhere TableWhere(const CatalogNames& t, bool names) const {
    CatalogWhere w(*this, names);
    Place(&w, t.catalog, t.schema, false, "n.nspname");
    w.Is("c.relname", t.name);
    return w;
  }

  CatalogQuery PrimaryKeys(const CatalogNames& table,
                           bool names) const override {
    CatalogWhere w = TableWhere(table, names);
    return {
        "SELECT current_database(), n.nspname, c.relname, a.attname, "
        "k.seq, o.conname" +
            std::string(kKeyColumns) + w.Text() + " ORDER BY 2, 3, 5",
        w.none};
  }

  CatalogQuery ForeignKeys(const CatalogNames& pk, const CatalogNames& fk,
                           bool names) const override {
    CatalogWhere w(*this, names);
    Place(&w, pk.catalog, pk.schema, false, "pn.nspname");
    Place(&w, fk.catalog, fk.schema, false, "fn.nspname");
    w.Is("pc.relname", pk.name);
    w.Is("fc.relname", fk.name);
    auto rule = [](const char* x) {
      return std::string("CASE ") + x +
             " WHEN 'c' THEN 0 WHEN 'r' THEN 1 WHEN 'n' THEN 2"
             " WHEN 'd' THEN 4 ELSE 3 END";
    };
    return {
        "SELECT current_database(), pn.nspname, pc.relname, pa.attname,"
        " current_database(), fn.nspname, fc.relname, fa.attname, k.seq, " +
            rule("o.confupdtype") + ", " + rule("o.confdeltype") +
            ", o.conname, pk.conname, CASE WHEN NOT o.condeferrable THEN 7"
            " WHEN o.condeferred THEN 5 ELSE 6 END FROM pg_constraint AS o"
            " JOIN pg_class AS fc ON fc.oid = o.conrelid"
            " JOIN pg_namespace AS fn ON fn.oid = fc.relnamespace"
            " JOIN pg_class AS pc ON pc.oid = o.confrelid"
            " JOIN pg_namespace AS pn ON pn.oid = pc.relnamespace"
            " CROSS JOIN LATERAL unnest(o.conkey, o.confkey) WITH "
            "ORDINALITY AS k(fnum, pnum, seq)"
            " JOIN pg_attribute AS fa ON fa.attrelid = fc.oid"
            " AND fa.attnum = k.fnum"
            " JOIN pg_attribute AS pa ON pa.attrelid = pc.oid"
            " AND pa.attnum = k.pnum"
            " LEFT JOIN pg_constraint AS pk ON pk.conrelid = o.confrelid"
            " AND pk.conindid = o.conindid AND pk.contype IN ('p', 'u')"
            " WHERE o.contype = 'f'" +
            w.Text() +
            (pk.name ? " ORDER BY 6, 7, o.conname, 9"
                     : " ORDER BY 2, 3, o.conname, 9"),
        w.none};
  }

  CatalogQuery Statistics(const CatalogNames& table, bool only_unique,
                          bool names) const override {
    CatalogWhere w = TableWhere(table, names);
    return {
        "SELECT current_database(), n.nspname, c.relname, NULL, NULL, NULL,"
        " 0, NULL, NULL, NULL, NULL, NULL, NULL, 0, '', 0"
        " FROM pg_class AS c JOIN pg_namespace AS n ON n.oid = c.relnamespace"
        " WHERE c.relkind IN ('r', 'p', 'm')" +
            w.Text() +
            " UNION ALL SELECT current_database(), n.nspname, c.relname,"
            " CASE WHEN i.indisunique THEN 0 ELSE 1 END, n.nspname, "
            "ic.relname,"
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
            " ORDER BY 14, 4, 5, 15, 16",
        w.none};
  }

  CatalogQuery KeyColumns(const CatalogNames& table,
                          bool names) const override {
    CatalogWhere w = TableWhere(table, names);
    return {"SELECT c.relname, a.attname, k.seq" + std::string(kKeyColumns) +
                w.Text() + " ORDER BY 3",
            w.none};
  }

  std::vector<std::optional<std::string>> RowIdColumn() const override {
    return {};
  }

  CatalogWhere ListingWhere(const CatalogNames& object,
                            const std::string& schema_expr,
                            const std::string& name_expr, bool names) const {
    CatalogWhere w(*this, names);
    Place(&w, object.catalog, object.schema, true, schema_expr);
    w.Like(name_expr, object.name);
    return w;
  }

  CatalogQuery Procedures(const CatalogNames& procedure,
                          bool names) const override {
    CatalogWhere w = ListingWhere(procedure, "n.nspname", "p.proname", names);
    return {
        "SELECT current_database(), n.nspname, p.proname, NULL, NULL, "
        "NULL, obj_description(p.oid, 'pg_proc'),"
        " CASE p.prokind WHEN 'p' THEN 1 ELSE 2 END FROM pg_proc AS p"
        " JOIN pg_namespace AS n ON n.oid = p.pronamespace"
        " WHERE p.prokind IN ('f', 'p')" +
            w.Text() + " ORDER BY 1, 2, 3",
        w.none};
  }

  CatalogQuery ProcedureColumns(const CatalogNames& procedure,
                                const Arg& column, bool names) const override {
    CatalogWhere w = ListingWhere(procedure, "n.nspname", "p.proname", names);
    std::string from =
        " FROM pg_proc AS p JOIN pg_namespace AS n ON n.oid = p.pronamespace"
        " WHERE p.prokind IN ('f', 'p')" +
        w.Text();
    // The arguments (names, modes, types), and a function's return value as
    // position 0.
    std::string sql =
        "SELECT * FROM (SELECT current_database() AS cat, n.nspname, "
        "p.proname, coalesce(a.name, '') AS col, CASE a.mode WHEN 'o' THEN 4"
        " WHEN 'b' THEN 2 WHEN 't' THEN 3 ELSE 1 END, format_type(a.type, "
        "NULL), a.seq, p.oid" +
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
    CatalogWhere cw(*this, names);
    cw.Like("q.col", column);
    return {sql + cw.Text() + " ORDER BY 1, 2, 3, 8, 5, 7", w.none};
  }

  CatalogQuery TablePrivileges(const CatalogNames& table,
                               bool names) const override {
    CatalogWhere w = ListingWhere(table, "table_schema", "table_name", names);
    return {
        "SELECT table_catalog, table_schema, table_name, grantor, "
        "grantee, privilege_type, is_grantable FROM "
        "information_schema.table_privileges WHERE true" +
            w.Text() + " ORDER BY 1, 2, 3, 6, 5",
        w.none};
  }
};

}  // namespace

const Dialect& PostgresqlDialect() {
  static const Postgresql kDialect;
  return kDialect;
}

}  // namespace lm::driver
