// The catalog functions (SQLTables, SQLColumns, SQLGetTypeInfo and the
// others), and the statement's cursor name.
//
// Each runs a query the connection's dialect writes (dialect.h) through the
// module's statement calls (driver_query.h) and opens its rows as a result
// set with the columns, names, types and order ODBC gives the function. The
// application's arguments reach that query only as string literals or LIKE
// patterns the dialect writes; none can change what the query does.
#ifndef LM_DRIVER_CATALOG_H_
#define LM_DRIVER_CATALOG_H_

#include <string>

#include "driver/statement.h"

namespace lm::driver {

SQLRETURN Tables(Statement* stmt, const Arg& catalog, const Arg& schema,
                 const Arg& table, const Arg& table_type);
SQLRETURN Columns(Statement* stmt, const Arg& catalog, const Arg& schema,
                  const Arg& table, const Arg& column);
SQLRETURN GetTypeInfo(Statement* stmt, SQLSMALLINT data_type);

SQLRETURN PrimaryKeys(Statement* stmt, const Arg& catalog, const Arg& schema,
                      const Arg& table);
SQLRETURN ForeignKeys(Statement* stmt, const Arg& pk_catalog,
                      const Arg& pk_schema, const Arg& pk_table,
                      const Arg& fk_catalog, const Arg& fk_schema,
                      const Arg& fk_table);
SQLRETURN Statistics(Statement* stmt, const Arg& catalog, const Arg& schema,
                     const Arg& table, SQLUSMALLINT unique,
                     SQLUSMALLINT accuracy);
SQLRETURN SpecialColumns(Statement* stmt, SQLUSMALLINT identifier,
                         const Arg& catalog, const Arg& schema,
                         const Arg& table, SQLUSMALLINT scope,
                         SQLUSMALLINT nullable);
SQLRETURN Procedures(Statement* stmt, const Arg& catalog, const Arg& schema,
                     const Arg& procedure);
SQLRETURN ProcedureColumns(Statement* stmt, const Arg& catalog,
                           const Arg& schema, const Arg& procedure,
                           const Arg& column);
SQLRETURN TablePrivileges(Statement* stmt, const Arg& catalog,
                          const Arg& schema, const Arg& table);

// SQLGetCursorName: the name SQLSetCursorName gave, else SQL_CUR and the
// statement's number. SQLSetCursorName: 34000 for a name that is empty,
// longer than kMaxCursorName bytes or begins with SQLCUR or SQL_CUR, 3C000
// for a name another statement of the connection has, 24000 while a cursor
// is open.
inline constexpr size_t kMaxCursorName = 128;
SQLRETURN GetCursorName(Statement* stmt, std::string* name);
SQLRETURN SetCursorName(Statement* stmt, std::string name);

}  // namespace lm::driver

#endif  // LM_DRIVER_CATALOG_H_
