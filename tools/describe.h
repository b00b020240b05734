// \dt and \d: the tables and one table's columns through the module's
// catalog calls (ORVA_SQLTables, ORVA_SQLColumns), its primary key, indexes
// and foreign keys through the engine's own catalog in SQL, asked of each
// engine as the ODBC driver asks it (driver/catalog.cc).
#ifndef LM_TOOLS_DESCRIBE_H_
#define LM_TOOLS_DESCRIBE_H_

#include <string>

#include "shell.h"

namespace dozod_sql {

// A psql pattern (* any text, ? one character, the rest as it is) as a
// LIKE pattern with the escape \; empty for none.
std::string LikePattern(const std::string& pattern);

// \dt [PATTERN]; false when it failed (after saying why).
bool ListTables(Shell* shell, const std::string& pattern);
// \d NAME; false when it failed or found no such table.
bool DescribeTable(Shell* shell, const std::string& name);

}  // namespace dozod_sql

#endif  // LM_TOOLS_DESCRIBE_H_
