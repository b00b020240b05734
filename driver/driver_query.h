// The queries the driver writes and runs for itself (the catalog
// functions' queries of the dialect, dialect.h).
#ifndef LM_DRIVER_DRIVER_QUERY_H_
#define LM_DRIVER_DRIVER_QUERY_H_

#include <string>

#include "driver/statement.h"

namespace lm::driver {

// Runs a query the driver wrote (catalog SQL) with
// ORVA_SQLExecute under the statement's number, as any statement runs, and
// reads every trip of its result with ORVA_SQLFetch into *rows of `width`
// fields. Outside the application's cursor: the statement's own result set
// is not touched (the caller opens what it makes of the rows). False with
// the reason added to the statement's diagnostics.
bool RunDriverQuery(Statement* stmt, const std::string& sql, size_t width,
                    RowBatch* rows);

}  // namespace lm::driver

#endif  // LM_DRIVER_DRIVER_QUERY_H_
