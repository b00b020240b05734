// SQLGetInfo and SQLGetFunctions: what the driver and its data source can
// do, as isql, pyodbc and the driver manager ask it.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "driver/catalog.h"
#include "driver/connection.h"
#include "driver/dialect.h"
#include "driver/escape_clauses.h"
#include "driver/module_link.h"
#include "driver/statement_parts.h"

namespace lm::driver {
namespace {

// The functions the driver exports (the driver manager maps the ODBC 2
// functions onto them and answers for those itself).
constexpr SQLUSMALLINT kFunctions[] = {
    SQL_API_SQLALLOCHANDLE,     SQL_API_SQLFREEHANDLE,
    SQL_API_SQLFREESTMT,        SQL_API_SQLSETENVATTR,
    SQL_API_SQLGETENVATTR,      SQL_API_SQLSETCONNECTATTR,
    SQL_API_SQLGETCONNECTATTR,  SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLGETSTMTATTR,     SQL_API_SQLCONNECT,
    SQL_API_SQLDRIVERCONNECT,   SQL_API_SQLDISCONNECT,
    SQL_API_SQLEXECDIRECT,      SQL_API_SQLPREPARE,
    SQL_API_SQLEXECUTE,         SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLDESCRIBECOL,     SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLBINDCOL,         SQL_API_SQLFETCH,
    SQL_API_SQLFETCHSCROLL,     SQL_API_SQLGETDATA,
    SQL_API_SQLROWCOUNT,        SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLCANCEL,          SQL_API_SQLTABLES,
    SQL_API_SQLCOLUMNS,         SQL_API_SQLGETTYPEINFO,
    SQL_API_SQLGETDIAGREC,      SQL_API_SQLGETDIAGFIELD,
    SQL_API_SQLGETINFO,         SQL_API_SQLGETFUNCTIONS,
    SQL_API_SQLENDTRAN,         SQL_API_SQLMORERESULTS,
    SQL_API_SQLNUMPARAMS,       SQL_API_SQLNATIVESQL,
    SQL_API_SQLBINDPARAMETER,   SQL_API_SQLDESCRIBEPARAM,
    SQL_API_SQLPARAMDATA,       SQL_API_SQLPUTDATA,
    SQL_API_SQLPRIMARYKEYS,     SQL_API_SQLFOREIGNKEYS,
    SQL_API_SQLSTATISTICS,      SQL_API_SQLSPECIALCOLUMNS,
    SQL_API_SQLPROCEDURES,      SQL_API_SQLPROCEDURECOLUMNS,
    SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLGETCURSORNAME,
    SQL_API_SQLSETCURSORNAME,   SQL_API_SQLCANCELHANDLE,
    SQL_API_SQLSETDESCFIELD,    SQL_API_SQLGETDESCFIELD,
};

// A linear search is enough for one lookup. It reads the same kFunctions table as the two array
// forms in GetFunctions, so a newly exported function needs to be added in that one place only.
bool Supported(SQLUSMALLINT function) {
  return std::find(std::begin(kFunctions), std::end(kFunctions), function) !=
         std::end(kFunctions);
}

// --- SQLGetInfo's answers ---------------------------------------------------
//
// Each information type the driver knows has one row: a fixed text, a fixed
// number of the size its type has (2 or 4 bytes), or a small function that
// computes the answer from the connection and its dialect (the answers that
// differ by engine come through the dialect seam). A type without a row is
// refused with HY096.

// An answer computed for the connection; type is the information type asked
// (one function may answer several).
using ComputedAnswer = AttrValue (*)(const Connection& dbc,
                                     const Dialect& dialect, SQLUSMALLINT type);

struct InfoAnswer {
  SQLUSMALLINT type;
  const char* text;         // a fixed text, when not null
  int bytes;                // a fixed number's size: 2 or 4
  uint64_t number;          // the fixed number
  ComputedAnswer computed;  // when not null, the answer
};

constexpr InfoAnswer Text(SQLUSMALLINT type, const char* text) {
  return {type, text, 0, 0, nullptr};
}
constexpr InfoAnswer U16(SQLUSMALLINT type, uint64_t number) {
  return {type, nullptr, 2, number, nullptr};
}
constexpr InfoAnswer U32(SQLUSMALLINT type, uint64_t number) {
  return {type, nullptr, 4, number, nullptr};
}
constexpr InfoAnswer Computed(SQLUSMALLINT type, ComputedAnswer computed) {
  return {type, nullptr, 0, 0, computed};
}

// The engine's name and version from the connect reply's "Name 1.2.3".
AttrValue DbmsName(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  const size_t blank = dbc.engine.rfind(' ');
  return AttrValue::Text(
      blank == std::string::npos ? dbc.engine : dbc.engine.substr(0, blank));
}

AttrValue DbmsVersion(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  const size_t blank = dbc.engine.rfind(' ');
  return AttrValue::Text(
      blank == std::string::npos ? "" : dbc.engine.substr(blank + 1));
}

AttrValue DataSourceName(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  return AttrValue::Text(dbc.dsn);
}

AttrValue ServerName(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  return AttrValue::Text(dbc.server_id);
}

AttrValue UserName(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  return AttrValue::Text(dbc.user);
}

AttrValue ReadOnly(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  return AttrValue::Text(dbc.access_mode == SQL_MODE_READ_ONLY ? "Y" : "N");
}

AttrValue MaxConnections(const Connection&, const Dialect&, SQLUSMALLINT) {
  return AttrValue::Number(static_cast<SQLUSMALLINT>(MaxInstances()), 2);
}

// The isolation level of the data source: its default is the only one
// offered.
AttrValue Isolation(const Connection& dbc, const Dialect&, SQLUSMALLINT) {
  return AttrValue::Number(dbc.txn_isolation, 4);
}

// How the engine folds and compares names.
AttrValue IdentifierCase(const Connection&, const Dialect& dialect,
                         SQLUSMALLINT) {
  return AttrValue::Number(dialect.info().identifier_case, 2);
}

AttrValue QuotedIdentifierCase(const Connection&, const Dialect& dialect,
                               SQLUSMALLINT) {
  return AttrValue::Number(dialect.info().quoted_identifier_case, 2);
}

AttrValue SchemaTerm(const Connection&, const Dialect& dialect, SQLUSMALLINT) {
  return AttrValue::Text(dialect.info().schema_term);
}

AttrValue SchemaUsage(const Connection&, const Dialect& dialect, SQLUSMALLINT) {
  return AttrValue::Number(dialect.info().schema_usage, 4);
}

// The engine's limit on names (0: none).
AttrValue MaxNameLength(const Connection&, const Dialect& dialect,
                        SQLUSMALLINT) {
  return AttrValue::Number(dialect.info().max_identifier_length, 2);
}

// The scalar functions of the escape clauses that the engine has.
AttrValue ScalarFunctions(const Connection&, const Dialect& dialect,
                          SQLUSMALLINT type) {
  return AttrValue::Number(ScalarFunctionBits(type, dialect), 4);
}

constexpr InfoAnswer kInfoAnswers[] = {
    // The driver.
    Text(SQL_DRIVER_NAME, "libdozododbc.so"),
    Text(SQL_DRIVER_VER, "10.00.0000"),
    Text(SQL_DRIVER_ODBC_VER, "03.51"),
    Text(SQL_ODBC_VER, "03.51.0000"),
    U32(SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_CORE),
    U16(SQL_ODBC_API_CONFORMANCE, SQL_OAC_LEVEL1),
    U16(SQL_ODBC_SQL_CONFORMANCE, SQL_OSC_MINIMUM),
    U32(SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY),
    U16(SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_OSCC_COMPLIANT),
    U32(SQL_STANDARD_CLI_CONFORMANCE, SQL_SCC_XOPEN_CLI_VERSION1),
    Text(SQL_XOPEN_CLI_YEAR, "1995"),
    // The data source and the connection.
    Computed(SQL_DATA_SOURCE_NAME, DataSourceName),
    Computed(SQL_SERVER_NAME, ServerName),
    Computed(SQL_DBMS_NAME, DbmsName),
    Computed(SQL_DBMS_VER, DbmsVersion),
    Text(SQL_DATABASE_NAME, "DoZod Database"),
    Computed(SQL_USER_NAME, UserName),
    Computed(SQL_DATA_SOURCE_READ_ONLY, ReadOnly),
    Text(SQL_ACCESSIBLE_TABLES, "Y"),
    Text(SQL_ACCESSIBLE_PROCEDURES, "N"),
    // Also SQL_ACTIVE_CONNECTIONS, its ODBC 2 name.
    Computed(SQL_MAX_DRIVER_CONNECTIONS, MaxConnections),
    U16(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    U16(SQL_ACTIVE_ENVIRONMENTS, 0),
    U32(SQL_ASYNC_MODE, SQL_AM_NONE),
    U32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
    U16(SQL_FILE_USAGE, SQL_FILE_NOT_SUPPORTED),
    Text(SQL_NEED_LONG_DATA_LEN, "N"),
    Text(SQL_MULT_RESULT_SETS, "N"),
    Text(SQL_MULTIPLE_ACTIVE_TXN, "N"),
    U32(SQL_PARAM_ARRAY_ROW_COUNTS,
        SQL_PARC_NO_BATCH),  // one count for the array
    U32(SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT),
    U32(SQL_BATCH_SUPPORT, 0),
    U32(SQL_BATCH_ROW_COUNT, 0),
    Text(SQL_DESCRIBE_PARAMETER, "Y"),
    Text(SQL_PROCEDURES, "N"),
    Text(SQL_ROW_UPDATES, "N"),
    Text(SQL_EXPRESSIONS_IN_ORDERBY, "Y"),
    Text(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    Text(SQL_COLUMN_ALIAS, "Y"),
    Text(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    Text(SQL_OUTER_JOINS, "Y"),
    Text(SQL_INTEGRITY, "N"),
    // Transactions: manual commit is BEGIN / COMMIT / ROLLBACK on the gateway.
    U16(SQL_TXN_CAPABLE, SQL_TC_ALL),
    Computed(SQL_DEFAULT_TXN_ISOLATION, Isolation),
    Computed(SQL_TXN_ISOLATION_OPTION, Isolation),
    U16(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE),
    U16(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE),
    // Cursors: forward-only, read-only.
    U32(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY),
    U32(SQL_FETCH_DIRECTION, SQL_FD_FETCH_NEXT),
    U32(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY),
    U32(SQL_CURSOR_SENSITIVITY, SQL_INSENSITIVE),
    U32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT),
    U32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2,
        SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT),
    U32(SQL_STATIC_CURSOR_ATTRIBUTES1, 0),
    U32(SQL_STATIC_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0),
    U32(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0),
    U32(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0),
    U32(SQL_POS_OPERATIONS, 0),
    U32(SQL_POSITIONED_STATEMENTS, 0),
    U32(SQL_LOCK_TYPES, 0),
    U32(SQL_STATIC_SENSITIVITY, 0),
    U32(SQL_BOOKMARK_PERSISTENCE, 0),
    U32(SQL_GETDATA_EXTENSIONS,
        SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND),
    // Names and identifiers.
    Text(SQL_IDENTIFIER_QUOTE_CHAR, "\""),
    Computed(SQL_IDENTIFIER_CASE, IdentifierCase),
    Computed(SQL_QUOTED_IDENTIFIER_CASE, QuotedIdentifierCase),
    Text(SQL_SEARCH_PATTERN_ESCAPE, "\\"),
    Text(SQL_SPECIAL_CHARACTERS, ""),
    Text(SQL_CATALOG_NAME, "N"),
    Text(SQL_CATALOG_NAME_SEPARATOR, ""),
    Text(SQL_CATALOG_TERM, ""),
    U16(SQL_CATALOG_LOCATION, 0),
    U32(SQL_CATALOG_USAGE, 0),
    Computed(SQL_SCHEMA_TERM, SchemaTerm),
    Computed(SQL_SCHEMA_USAGE, SchemaUsage),
    Text(SQL_TABLE_TERM, "table"),
    Text(SQL_PROCEDURE_TERM, ""),
    Text(SQL_COLLATION_SEQ, ""),
    Text(SQL_KEYWORDS, ""),
    Computed(SQL_MAX_COLUMN_NAME_LEN, MaxNameLength),
    U16(SQL_MAX_TABLE_NAME_LEN, 32),  // the gateway's pattern
    U16(SQL_MAX_CURSOR_NAME_LEN, kMaxCursorName),
    Computed(SQL_MAX_SCHEMA_NAME_LEN, MaxNameLength),
    Computed(SQL_MAX_CATALOG_NAME_LEN, MaxNameLength),
    Computed(SQL_MAX_PROCEDURE_NAME_LEN, MaxNameLength),
    Computed(SQL_MAX_IDENTIFIER_LEN, MaxNameLength),
    U16(SQL_MAX_USER_NAME_LEN, 0),
    U16(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    U16(SQL_MAX_COLUMNS_IN_INDEX, 0),
    U16(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
    U16(SQL_MAX_COLUMNS_IN_SELECT, 0),
    U16(SQL_MAX_COLUMNS_IN_TABLE, 0),
    U16(SQL_MAX_TABLES_IN_SELECT, 0),
    U32(SQL_MAX_STATEMENT_LEN,
        kMaxStatementBytes),  // longer than the record: in parts
    U32(SQL_MAX_ROW_SIZE, sizeof(FetchResult::information) - 1),
    Text(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "Y"),
    U32(SQL_MAX_CHAR_LITERAL_LEN, 0),
    U32(SQL_MAX_BINARY_LITERAL_LEN, 0),
    U32(SQL_MAX_INDEX_SIZE, 0),
    // SQL.
    U16(SQL_NULL_COLLATION, SQL_NC_LOW),
    U16(SQL_CONCAT_NULL_BEHAVIOR, SQL_CB_NULL),
    U16(SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL),
    U16(SQL_CORRELATION_NAME, SQL_CN_ANY),
    U16(SQL_GROUP_BY, SQL_GB_GROUP_BY_CONTAINS_SELECT),
    U32(SQL_SUBQUERIES, SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN |
                            SQL_SQ_CORRELATED_SUBQUERIES),
    U32(SQL_UNION, SQL_U_UNION | SQL_U_UNION_ALL),
    U32(SQL_OJ_CAPABILITIES, SQL_OJ_LEFT | SQL_OJ_NOT_ORDERED),
    Computed(SQL_NUMERIC_FUNCTIONS, ScalarFunctions),
    Computed(SQL_STRING_FUNCTIONS, ScalarFunctions),
    Computed(SQL_SYSTEM_FUNCTIONS, ScalarFunctions),
    Computed(SQL_TIMEDATE_FUNCTIONS, ScalarFunctions),
    U32(SQL_DATETIME_LITERALS,
        SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME | SQL_DL_SQL92_TIMESTAMP),
    U32(SQL_CONVERT_FUNCTIONS, 0),
    U32(SQL_TIMEDATE_ADD_INTERVALS, 0),
    U32(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    U32(SQL_ALTER_TABLE, 0),
    U32(SQL_ALTER_DOMAIN, 0),
    U32(SQL_CREATE_ASSERTION, 0),
    U32(SQL_CREATE_CHARACTER_SET, 0),
    U32(SQL_CREATE_COLLATION, 0),
    U32(SQL_CREATE_DOMAIN, 0),
    U32(SQL_CREATE_SCHEMA, 0),
    U32(SQL_CREATE_TRANSLATION, 0),
    U32(SQL_DROP_ASSERTION, 0),
    U32(SQL_DROP_CHARACTER_SET, 0),
    U32(SQL_DROP_COLLATION, 0),
    U32(SQL_DROP_DOMAIN, 0),
    U32(SQL_DROP_SCHEMA, 0),
    U32(SQL_DROP_TRANSLATION, 0),
    U32(SQL_INFO_SCHEMA_VIEWS, 0),
    U32(SQL_SQL92_DATETIME_FUNCTIONS, 0),
    U32(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0),
    U32(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0),
    U32(SQL_SQL92_GRANT, 0),
    U32(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0),
    U32(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0),
    U32(SQL_SQL92_REVOKE, 0),
    U32(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0),
    U32(SQL_SQL92_STRING_FUNCTIONS, 0),
    U32(SQL_SQL92_VALUE_EXPRESSIONS, 0),
    // What both engines' SQL has.
    U32(SQL_AGGREGATE_FUNCTIONS, SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT |
                                     SQL_AF_DISTINCT | SQL_AF_MAX | SQL_AF_MIN |
                                     SQL_AF_SUM),
    U32(SQL_CREATE_VIEW, SQL_CV_CREATE_VIEW),
    U32(SQL_DROP_VIEW, SQL_DV_DROP_VIEW),
    U32(SQL_DDL_INDEX, SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX),
    U32(SQL_INDEX_KEYWORDS, SQL_IK_ASC | SQL_IK_DESC),
    U32(SQL_INSERT_STATEMENT, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED),
    U32(SQL_SQL92_PREDICATES, SQL_SP_BETWEEN | SQL_SP_COMPARISON |
                                  SQL_SP_EXISTS | SQL_SP_IN | SQL_SP_ISNOTNULL |
                                  SQL_SP_ISNULL | SQL_SP_LIKE),
    U32(SQL_CREATE_TABLE, SQL_CT_CREATE_TABLE),
    U32(SQL_DROP_TABLE, SQL_DT_DROP_TABLE),
    // No conversions with CONVERT.
    U32(SQL_CONVERT_BIGINT, 0),
    U32(SQL_CONVERT_BINARY, 0),
    U32(SQL_CONVERT_BIT, 0),
    U32(SQL_CONVERT_CHAR, 0),
    U32(SQL_CONVERT_DATE, 0),
    U32(SQL_CONVERT_DECIMAL, 0),
    U32(SQL_CONVERT_DOUBLE, 0),
    U32(SQL_CONVERT_FLOAT, 0),
    U32(SQL_CONVERT_INTEGER, 0),
    U32(SQL_CONVERT_LONGVARCHAR, 0),
    U32(SQL_CONVERT_NUMERIC, 0),
    U32(SQL_CONVERT_REAL, 0),
    U32(SQL_CONVERT_SMALLINT, 0),
    U32(SQL_CONVERT_TIME, 0),
    U32(SQL_CONVERT_TIMESTAMP, 0),
    U32(SQL_CONVERT_TINYINT, 0),
    U32(SQL_CONVERT_VARBINARY, 0),
    U32(SQL_CONVERT_VARCHAR, 0),
    U32(SQL_CONVERT_LONGVARBINARY, 0),
    U32(SQL_CONVERT_WCHAR, 0),
    U32(SQL_CONVERT_WVARCHAR, 0),
    U32(SQL_CONVERT_WLONGVARCHAR, 0),
};

// Whether every information type has one row at most.
constexpr bool EachTypeOnce() {
  constexpr size_t n = std::size(kInfoAnswers);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (kInfoAnswers[i].type == kInfoAnswers[j].type) return false;
    }
  }
  return true;
}
static_assert(EachTypeOnce(), "an information type has two rows");

const InfoAnswer* FindInfoAnswer(SQLUSMALLINT type) {
  for (const InfoAnswer& row : kInfoAnswers) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

// The shape of the answer depends on function: a bitmap of SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words,
// an array of 100 flags, or a single flag. No length is passed in, so the caller must have room
// for the form it asks for.
SQLRETURN GetFunctions(Connection* dbc, SQLUSMALLINT function,
                       SQLUSMALLINT* supported) {
  // Records left by an earlier call on this connection must not be taken for the outcome of this
  // one.
  dbc->diag.Clear();
  // With nowhere to write, the call succeeds and does nothing. This test comes before the fills
  // below, which would write through the pointer.
  if (supported == nullptr) return SQL_SUCCESS;
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    // The loop only sets bits with OR, so whatever the caller's array held before has to be zeroed
    // first, or stale bits would show up as supported functions.
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
    for (SQLUSMALLINT f : kFunctions) {
      // The upper bits of the number choose the word and the low four the bit in it, which is the
      // layout the SQL_FUNC_EXISTS macro reads. SQL_API_SQLALLOCHANDLE is 1001: 1001 >> 4 is word
      // 62 and 1001 & 0xF is bit 9. OR is needed because neighbouring numbers share a word.
      supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
    }
    return SQL_SUCCESS;
  }
  if (function == SQL_API_ALL_FUNCTIONS) {
    std::fill(supported, supported + 100, 0);
    for (SQLUSMALLINT f : kFunctions) {
      // The ODBC 2 array is indexed by the function number itself and ends at 99. Functions with
      // higher numbers, such as 1001 for SQLAllocHandle, have no place in it and would be written
      // past its end, so they are left out of this answer.
      if (f < 100) supported[f] = SQL_TRUE;
    }
    return SQL_SUCCESS;
  }
  *supported = Supported(function) ? SQL_TRUE : SQL_FALSE;
  // A number that is not in the table is no error: the caller gets SQL_FALSE and success.
  return SQL_SUCCESS;
}

SQLRETURN GetInfo(Connection* dbc, SQLUSMALLINT info_type, AttrValue* out) {
  dbc->diag.Clear();
  const InfoAnswer* found = FindInfoAnswer(info_type);
  if (found == nullptr) {
    dbc->diag.Add("HY096",
                  "unknown information type " + std::to_string(info_type));
    return SQL_ERROR;
  }
  if (found->computed != nullptr) {
    return Answer(out, found->computed(*dbc, DialectOf(dbc), info_type));
  }
  if (found->text != nullptr) return Answer(out, AttrValue::Text(found->text));
  return Answer(out, AttrValue::Number(found->number, found->bytes));
}

}  // namespace lm::driver
