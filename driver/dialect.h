// The dialect of the data source's engine: everything the driver writes or
// decides differently by engine, behind one interface with one
// implementation per engine (sqlite_dialect.cc, postgresql_dialect.cc).
//
// The rest of the driver names no engine: it asks the connection's dialect
// how the engine's SQL reads (for the marker scanner), how a parameter's
// value is written as a literal, what an escape clause becomes, which
// catalog query answers a catalog function, which types the engine has,
// the SQLGetInfo answers and the isolation level that differ by engine,
// which SQLSTATE an error without one has, and what a session is set up
// with after connect.
//
// The engine is the one the SQLConnect reply's `information` names
// ("SQLite 3.40.1", "PostgreSQL 15.18"); nothing is probed. Dialects are
// stateless singletons, shared by every connection.
#ifndef LM_DRIVER_DIALECT_H_
#define LM_DRIVER_DIALECT_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/column_description.h"
#include "driver/diag_records.h"

namespace lm::driver {

struct Connection;
using Arg = std::optional<std::string>;

// How the engine's SQL text reads, for the scanner that finds markers and
// escape clauses (parameter_literals.h): besides '…', "…", -- and /* */.
struct SqlSyntax {
  bool escape_strings = false;       // E'…' with backslash escapes
  bool dollar_quotes = false;        // $tag$ … $tag$
  bool nested_comments = false;      // /* /* */ */
  bool bracket_identifiers = false;  // [ident] and `ident`
};

// The kinds of date and time literals.
enum class DateTimeKind { kDate, kTime, kTimestamp };

// A catalog query the dialect wrote, or `none` when the arguments rule out
// every row before any query runs.
struct CatalogQuery {
  std::string sql;
  bool none = false;
};

// The catalog, schema and name arguments of one table (or procedure).
struct CatalogNames {
  Arg catalog, schema, name;
};

// One row of SQLGetTypeInfo as the engine has the type.
struct TypeInfoRow {
  SQLSMALLINT type;
  const char* name;
  long size;           // the largest column size, digits or characters
  const char* prefix;  // literal prefix and suffix, null for none
  const char* suffix;
  const char* params;
  SQLSMALLINT searchable;
};

// The SQLGetInfo answers that differ by engine.
struct EngineInfo {
  SQLUSMALLINT identifier_case;
  SQLUSMALLINT quoted_identifier_case;
  const char* schema_term;
  SQLUINTEGER schema_usage;
  SQLUSMALLINT max_identifier_length;  // 0: no limit
  SQLUINTEGER default_isolation;       // SQL_TXN_*
};

// Options of the connection string that set up the session.
struct SessionOptions {
  std::string on_error;  // "statement", "transaction"; empty: the default
};

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The engine's name, for messages.
  virtual const char* name() const = 0;
  virtual SqlSyntax syntax() const = 0;

  // --- Literals ------------------------------------------------------------
  // text as a string literal that means exactly it whatever the session's
  // settings; text holds no NUL.
  virtual std::string StringLiteral(std::string_view text) const = 0;
  // A text parameter; false (22021 in *diag) for a text the engine cannot
  // hold.
  virtual bool TextLiteral(std::string_view text, std::string* out,
                           Diagnostics* diag) const = 0;
  virtual std::string BlobLiteral(std::string_view bytes) const = 0;
  // A C real (single: a float) as a literal; false (22003) where the engine
  // has none (NaN on SQLite). A finite value is an untyped number, the
  // shortest decimal that reads back as the same value.
  virtual bool RealLiteral(double value, bool single, std::string* out,
                           Diagnostics* diag) const = 0;
  virtual std::string BitLiteral(bool value) const = 0;
  // text is "2024-01-31", "10:00:00" or both with a blank.
  virtual std::string DateTimeLiteral(DateTimeKind kind,
                                      const std::string& text) const = 0;
  // text is a GUID's 36 characters.
  virtual std::string GuidLiteral(const std::string& text) const = 0;

  // --- Escape clauses --------------------------------------------------------
  // The engine's form of the ODBC scalar function (upper-case name), $1 …
  // $3 for its arguments, or for a function of any arity the name of the
  // engine's function it calls; nullptr where the engine has none.
  virtual const char* ScalarFunction(std::string_view odbc_name) const = 0;
  // {d '…'}, {t '…'}, {ts '…'}: literal is the clause's quoted text.
  virtual std::string DateTimeEscape(DateTimeKind kind,
                                     std::string_view literal) const = 0;
  // {call rest}; false with HYC00 where the engine has no procedures.
  virtual bool ProcedureCall(std::string_view rest, std::string* out,
                             Diagnostics* diag) const = 0;

  // --- Types -------------------------------------------------------------
  // The table types SQLTables lists for SQL_ALL_TABLE_TYPES, whether or
  // not a table of the type exists.
  virtual std::vector<std::string> TableTypes() const = 0;
  // The types SQLGetTypeInfo lists, by type code.
  virtual std::vector<TypeInfoRow> Types() const = 0;
  // The SQL type of a type name the engine's catalog gives (procedure
  // arguments), as the gateway would describe such a column.
  virtual ColumnInfo TypeOfName(const std::string& name) const = 0;
  // The type name an application sees for a column the gateway describes
  // with `name` (a result column's SQL_DESC_TYPE_NAME, SQLColumns'
  // TYPE_NAME): the name the engine's ODBC clients know.
  virtual std::string PresentedTypeName(const std::string& name) const = 0;
  // The type code an application sees for a column the gateway describes
  // as sql_type; `wide`: the application connected through a wide entry
  // point. Result columns, SQLColumns and SQLGetTypeInfo all give it.
  virtual SQLSMALLINT PresentedType(SQLSMALLINT sql_type, bool wide) const = 0;

  // --- Information ---------------------------------------------------------
  virtual const EngineInfo& info() const = 0;

  // --- Errors ---------------------------------------------------------------
  // The SQLSTATE of an engine error whose text carries none (a gateway that
  // does not prefix it).
  virtual const char* StateOfUnprefixedError(int32_t code,
                                             std::string_view text) const = 0;

  // Whether the engine sends notices with its statements (the gateway's
  // replies carry them; notices.h reads them whole).
  virtual bool HasNotices() const = 0;

  // --- Sessions ------------------------------------------------------------
  // The statements that set the session up right after connect.
  virtual std::vector<std::string> SessionStatements(
      const SessionOptions& options) const = 0;

  // --- Catalog queries (catalog.cc) ----------------------------------------
  // Each query's columns are the result columns of its function, in order
  // (ForeignKeys: 14, Statistics: 16 of which 3 hidden ones order it...);
  // `names` is SQL_ATTR_METADATA_ID (the arguments are names, not
  // patterns).
  virtual CatalogQuery PrimaryKeys(const CatalogNames& table,
                                   bool names) const = 0;
  virtual CatalogQuery ForeignKeys(const CatalogNames& pk,
                                   const CatalogNames& fk,
                                   bool names) const = 0;
  virtual CatalogQuery Statistics(const CatalogNames& table, bool only_unique,
                                  bool names) const = 0;
  // The table's name, each column's name and its place in the primary key
  // (0: not in it), for SQLSpecialColumns.
  virtual CatalogQuery KeyColumns(const CatalogNames& table,
                                  bool names) const = 0;
  // SQLSpecialColumns' row for a table without a primary key (SCOPE ...
  // PSEUDO_COLUMN), when the engine has a row identifier; empty otherwise.
  virtual std::vector<std::optional<std::string>> RowIdColumn() const = 0;
  virtual CatalogQuery Procedures(const CatalogNames& procedure,
                                  bool names) const = 0;
  // The arguments: 8 columns, the 6th the type's name.
  virtual CatalogQuery ProcedureColumns(const CatalogNames& procedure,
                                        const Arg& column,
                                        bool names) const = 0;
  virtual CatalogQuery TablePrivileges(const CatalogNames& table,
                                       bool names) const = 0;
};

// The dialect of the engine the connect reply names ("SQLite 3.40.1"),
// nullptr for an engine the driver does not know.
const Dialect* FindDialect(std::string_view engine);

// The connection's dialect; where the engine is not known (before connect,
// or an engine the driver does not know) the plain forms (FallbackDialect).
const Dialect& DialectOf(const Connection* dbc);
const Dialect& FallbackDialect();

// A column the gateway described, as the connection's application sees it
// (PresentedTypeName, PresentedType).
void PresentColumn(const Connection* dbc, ColumnInfo* column);
// The wide character type of a narrow one (SQL_VARCHAR: SQL_WVARCHAR), any
// other type as it is.
SQLSMALLINT WideCharType(SQLSMALLINT sql_type);

// The WHERE terms of a catalog query, built from the application's
// arguments as literals of the dialect (the dialects' catalog queries).
class CatalogWhere {
 public:
  CatalogWhere(const Dialect& dialect, bool names,
               const char* name_collation = "")
      : dialect_(dialect), names_(names), collation_(name_collation) {}

  bool names() const { return names_; }
  std::string Lit(const std::string& text) const {
    return dialect_.StringLiteral(text);
  }
  void Add(std::string term) { terms_.push_back(std::move(term)); }
  // An ordinary argument naming a table, procedure or column: equal (with
  // the dialect's collation for names).
  void Is(const std::string& expr, const Arg& arg);
  // A pattern argument: LIKE with the escape '\' (a name when `names`).
  void Like(const std::string& expr, const Arg& arg);
  // " AND term" for each term.
  std::string Text() const;

  bool none = false;  // an argument rules out every row

 private:
  const Dialect& dialect_;
  bool names_;
  std::string collation_;
  std::vector<std::string> terms_;
};

// An ODBC scalar function's form in an engine's SQL ($1, $2... its
// arguments), as each dialect's table gives it.
struct FunctionForm {
  const char* name;  // the ODBC name, upper case
  const char* form;
};
// The form of the function named odbc_name (ASCII case not minded) in the
// table [first, last); nullptr when the table has none.
const char* FindFunctionForm(const FunctionForm* first,
                             const FunctionForm* last,
                             std::string_view odbc_name);

// SQL LIKE with '%', '_' and the escape '\', bytes compared exactly.
bool LikeMatches(std::string_view text, std::string_view pattern);

// The length of the UTF-8 sequence at i of a character that a literal
// carries as it is, or 0: a character an XML document may hold (a request
// carries the statement as XML text; common/xml_utf8.h decides), but not a
// carriage return, which an XML reader's line-end handling turns into a
// newline when it comes raw, nor DEL, which XML 1.1 admits only as a
// character reference.
size_t PlainLiteralCharLength(std::string_view s, size_t i);
// Whether s is UTF-8 (U+FFFE and U+FFFF included).
bool IsValidUtf8(std::string_view s);

// The shortest decimal that reads back as v, in the C locale, with a point
// or an exponent (so that it reads as a real, not an integer).
std::string ShortestReal(double v, bool single);

}  // namespace lm::driver

#endif  // LM_DRIVER_DIALECT_H_
