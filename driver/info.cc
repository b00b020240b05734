// SQLGetInfo and SQLGetFunctions: what the driver and its data source can
// do, as isql, pyodbc and the driver manager ask it.
#include <strings.h>

#include <algorithm>
#include <iterator>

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
};

bool Supported(SQLUSMALLINT function) {
  return std::find(std::begin(kFunctions), std::end(kFunctions), function) !=
         std::end(kFunctions);
}

// The engine's name and version from the connect reply's "Name 1.2.3".
std::string EngineName(const std::string& engine) {
  size_t blank = engine.rfind(' ');
  return blank == std::string::npos ? engine : engine.substr(0, blank);
}

std::string EngineVersion(const std::string& engine) {
  size_t blank = engine.rfind(' ');
  return blank == std::string::npos ? "" : engine.substr(blank + 1);
}

}  // namespace

SQLRETURN GetFunctions(Connection* dbc, SQLUSMALLINT function,
                       SQLUSMALLINT* supported) {
  dbc->diag.Clear();
  if (supported == nullptr) return SQL_SUCCESS;
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
    for (SQLUSMALLINT f : kFunctions) {
      supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
    }
    return SQL_SUCCESS;
  }
  if (function == SQL_API_ALL_FUNCTIONS) {
    std::fill(supported, supported + 100, 0);
    for (SQLUSMALLINT f : kFunctions) {
      if (f < 100) supported[f] = SQL_TRUE;
    }
    return SQL_SUCCESS;
  }
  *supported = Supported(function) ? SQL_TRUE : SQL_FALSE;
  return SQL_SUCCESS;
}

SQLRETURN GetInfo(Connection* dbc, SQLUSMALLINT info_type, AttrValue* out) {
  dbc->diag.Clear();
  auto text = TextAnswer(out);
  auto u16 = NumberAnswer(out, 2);
  auto u32 = NumberAnswer(out, 4);
  const Dialect& dialect = DialectOf(dbc);
  const EngineInfo& engine = dialect.info();
  switch (info_type) {
    // The driver.
    case SQL_DRIVER_NAME:
      return text("libdozododbc.so");
    case SQL_DRIVER_VER:
      return text("10.00.0000");
    case SQL_DRIVER_ODBC_VER:
      return text("03.51");
    case SQL_ODBC_VER:
      return text("03.51.0000");
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      return u32(SQL_OIC_CORE);
    case SQL_ODBC_API_CONFORMANCE:
      return u16(SQL_OAC_LEVEL1);
    case SQL_ODBC_SQL_CONFORMANCE:
      return u16(SQL_OSC_MINIMUM);
    case SQL_SQL_CONFORMANCE:
      return u32(SQL_SC_SQL92_ENTRY);
    case SQL_ODBC_SAG_CLI_CONFORMANCE:
      return u16(SQL_OSCC_COMPLIANT);
    case SQL_STANDARD_CLI_CONFORMANCE:
      return u32(SQL_SCC_XOPEN_CLI_VERSION1);
    case SQL_XOPEN_CLI_YEAR:
      return text("1995");
    // The data source and the connection.
    case SQL_DATA_SOURCE_NAME:
      return text(dbc->dsn);
    case SQL_SERVER_NAME:
      return text(dbc->server_id);
    case SQL_DBMS_NAME:
      return text(EngineName(dbc->engine));
    case SQL_DBMS_VER:
      return text(EngineVersion(dbc->engine));
    case SQL_DATABASE_NAME:
      return text("DoZod Database");
    case SQL_USER_NAME:
      return text(dbc->user);
    case SQL_DATA_SOURCE_READ_ONLY:
      return text(dbc->access_mode == SQL_MODE_READ_ONLY ? "Y" : "N");
    case SQL_ACCESSIBLE_TABLES:
      return text("Y");
    case SQL_ACCESSIBLE_PROCEDURES:
      return text("N");
    case SQL_MAX_DRIVER_CONNECTIONS:  // and SQL_ACTIVE_CONNECTIONS, its ODBC 2
                                      // name
      return u16(static_cast<SQLUSMALLINT>(MaxInstances()));
    case SQL_MAX_CONCURRENT_ACTIVITIES:
      return u16(0);
    case SQL_ACTIVE_ENVIRONMENTS:
      return u16(0);
    case SQL_ASYNC_MODE:
      return u32(SQL_AM_NONE);
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
      return u32(0);
    case SQL_FILE_USAGE:
      return u16(SQL_FILE_NOT_SUPPORTED);
    case SQL_NEED_LONG_DATA_LEN:
      return text("N");
    case SQL_MULT_RESULT_SETS:
      return text("N");
    case SQL_MULTIPLE_ACTIVE_TXN:
      return text("N");
    case SQL_PARAM_ARRAY_ROW_COUNTS:
      return u32(SQL_PARC_NO_BATCH);  // one count for the array
    case SQL_PARAM_ARRAY_SELECTS:
      return u32(SQL_PAS_NO_SELECT);
    case SQL_BATCH_SUPPORT:
      return u32(0);
    case SQL_BATCH_ROW_COUNT:
      return u32(0);
    case SQL_DESCRIBE_PARAMETER:
      return text("Y");
    case SQL_PROCEDURES:
      return text("N");
    case SQL_ROW_UPDATES:
      return text("N");
    case SQL_EXPRESSIONS_IN_ORDERBY:
      return text("Y");
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
      return text("N");
    case SQL_COLUMN_ALIAS:
      return text("Y");
    case SQL_LIKE_ESCAPE_CLAUSE:
      return text("Y");
    case SQL_OUTER_JOINS:
      return text("Y");
    case SQL_INTEGRITY:
      return text("N");
    // Transactions: manual commit is BEGIN / COMMIT / ROLLBACK on the gateway.
    case SQL_TXN_CAPABLE:
      return u16(SQL_TC_ALL);
    case SQL_DEFAULT_TXN_ISOLATION:
      return u32(dbc->txn_isolation);
    case SQL_TXN_ISOLATION_OPTION:
      return u32(dbc->txn_isolation);
    case SQL_CURSOR_COMMIT_BEHAVIOR:
      return u16(SQL_CB_PRESERVE);
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      return u16(SQL_CB_PRESERVE);
    // Cursors: forward-only, read-only.
    case SQL_SCROLL_OPTIONS:
      return u32(SQL_SO_FORWARD_ONLY);
    case SQL_FETCH_DIRECTION:
      return u32(SQL_FD_FETCH_NEXT);
    case SQL_SCROLL_CONCURRENCY:
      return u32(SQL_SCCO_READ_ONLY);
    case SQL_CURSOR_SENSITIVITY:
      return u32(SQL_INSENSITIVE);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      return u32(SQL_CA1_NEXT);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return u32(SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT);
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
      return u32(0);
    case SQL_POS_OPERATIONS:
      return u32(0);
    case SQL_POSITIONED_STATEMENTS:
      return u32(0);
    case SQL_LOCK_TYPES:
      return u32(0);
    case SQL_STATIC_SENSITIVITY:
      return u32(0);
    case SQL_BOOKMARK_PERSISTENCE:
      return u32(0);
    case SQL_GETDATA_EXTENSIONS:
      return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    // Names and identifiers.
    case SQL_IDENTIFIER_QUOTE_CHAR:
      return text("\"");
    // How the engine folds and compares names.
    case SQL_IDENTIFIER_CASE:
      return u16(engine.identifier_case);
    case SQL_QUOTED_IDENTIFIER_CASE:
      return u16(engine.quoted_identifier_case);
    case SQL_SEARCH_PATTERN_ESCAPE:
      return text("\\");
    case SQL_SPECIAL_CHARACTERS:
      return text("");
    case SQL_CATALOG_NAME:
      return text("N");
    case SQL_CATALOG_NAME_SEPARATOR:
      return text("");
    case SQL_CATALOG_TERM:
      return text("");
    case SQL_CATALOG_LOCATION:
      return u16(0);
    case SQL_CATALOG_USAGE:
      return u32(0);
    case SQL_SCHEMA_TERM:
      return text(engine.schema_term);
    case SQL_SCHEMA_USAGE:
      return u32(engine.schema_usage);
    case SQL_TABLE_TERM:
      return text("table");
    case SQL_PROCEDURE_TERM:
      return text("");
    case SQL_COLLATION_SEQ:
      return text("");
    case SQL_KEYWORDS:
      return text("");
    case SQL_MAX_COLUMN_NAME_LEN:
      return u16(engine.max_identifier_length);
    case SQL_MAX_TABLE_NAME_LEN:
      return u16(32);  // the gateway's pattern
    case SQL_MAX_CURSOR_NAME_LEN:
      return u16(kMaxCursorName);
    // The engine's limit on names (0: none).
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_MAX_IDENTIFIER_LEN:
      return u16(engine.max_identifier_length);
    case SQL_MAX_USER_NAME_LEN:
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_COLUMNS_IN_TABLE:
    case SQL_MAX_TABLES_IN_SELECT:
      return u16(0);
    case SQL_MAX_STATEMENT_LEN:
      return u32(kMaxStatementBytes);  // longer than the record: in parts
    case SQL_MAX_ROW_SIZE:
      return u32(sizeof(FetchResult::information) - 1);
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
      return text("Y");
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_MAX_BINARY_LITERAL_LEN:
    case SQL_MAX_INDEX_SIZE:
      return u32(0);
    // SQL.
    case SQL_NULL_COLLATION:
      return u16(SQL_NC_LOW);
    case SQL_CONCAT_NULL_BEHAVIOR:
      return u16(SQL_CB_NULL);
    case SQL_NON_NULLABLE_COLUMNS:
      return u16(SQL_NNC_NON_NULL);
    case SQL_CORRELATION_NAME:
      return u16(SQL_CN_ANY);
    case SQL_GROUP_BY:
      return u16(SQL_GB_GROUP_BY_CONTAINS_SELECT);
    case SQL_SUBQUERIES:
      return u32(SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN |
                 SQL_SQ_CORRELATED_SUBQUERIES);
    case SQL_UNION:
      return u32(SQL_U_UNION | SQL_U_UNION_ALL);
    case SQL_OJ_CAPABILITIES:
      return u32(SQL_OJ_LEFT | SQL_OJ_NOT_ORDERED);
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
      return u32(ScalarFunctionBits(info_type, dialect));
    case SQL_DATETIME_LITERALS:
      return u32(SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME |
                 SQL_DL_SQL92_TIMESTAMP);
    case SQL_CONVERT_FUNCTIONS:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
    case SQL_ALTER_TABLE:
    case SQL_ALTER_DOMAIN:
    case SQL_CREATE_ASSERTION:
    case SQL_CREATE_CHARACTER_SET:
    case SQL_CREATE_COLLATION:
    case SQL_CREATE_DOMAIN:
    case SQL_CREATE_SCHEMA:
    case SQL_CREATE_TRANSLATION:
    case SQL_DROP_ASSERTION:
    case SQL_DROP_CHARACTER_SET:
    case SQL_DROP_COLLATION:
    case SQL_DROP_DOMAIN:
    case SQL_DROP_SCHEMA:
    case SQL_DROP_TRANSLATION:
    case SQL_INFO_SCHEMA_VIEWS:
    case SQL_SQL92_DATETIME_FUNCTIONS:
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
    case SQL_SQL92_GRANT:
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:
    case SQL_SQL92_REVOKE:
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR:
    case SQL_SQL92_STRING_FUNCTIONS:
    case SQL_SQL92_VALUE_EXPRESSIONS:
      return u32(0);
    // What both engines' SQL has.
    case SQL_AGGREGATE_FUNCTIONS:
      return u32(SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_DISTINCT |
                 SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM);
    case SQL_CREATE_VIEW:
      return u32(SQL_CV_CREATE_VIEW);
    case SQL_DROP_VIEW:
      return u32(SQL_DV_DROP_VIEW);
    case SQL_DDL_INDEX:
      return u32(SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX);
    case SQL_INDEX_KEYWORDS:
      return u32(SQL_IK_ASC | SQL_IK_DESC);
    case SQL_INSERT_STATEMENT:
      return u32(SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED);
    case SQL_SQL92_PREDICATES:
      return u32(SQL_SP_BETWEEN | SQL_SP_COMPARISON | SQL_SP_EXISTS |
                 SQL_SP_IN | SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_LIKE);
    case SQL_CREATE_TABLE:
      return u32(SQL_CT_CREATE_TABLE);
    case SQL_DROP_TABLE:
      return u32(SQL_DT_DROP_TABLE);
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_DATE:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TIME:
    case SQL_CONVERT_TIMESTAMP:
    case SQL_CONVERT_TINYINT:
    case SQL_CONVERT_VARBINARY:
    case SQL_CONVERT_VARCHAR:
    case SQL_CONVERT_LONGVARBINARY:
    case SQL_CONVERT_WCHAR:
    case SQL_CONVERT_WVARCHAR:
    case SQL_CONVERT_WLONGVARCHAR:
      return u32(0);
    default:
      break;
  }
  dbc->diag.Add("HY096",
                "unknown information type " + std::to_string(info_type));
  return SQL_ERROR;
}

}  // namespace lm::driver
