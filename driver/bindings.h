// Bound columns: the application's buffers for each column (SQLBindCol,
// column- or row-wise, with the bind offset), filled from the current row.
// SQLGetData reads a column of the current row in pieces. Not thread-safe;
// the entry points serialise.
#ifndef LM_DRIVER_BINDINGS_H_
#define LM_DRIVER_BINDINGS_H_

#include <cstddef>

#include "driver/statement.h"

namespace lm::driver {

SQLRETURN BindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator);

// Converts the current row into the bound buffers of rowset row i: success,
// success with info (a conversion warning), or SQL_ERROR with the reason in
// the statement's diagnostics.
SQLRETURN FillBoundRow(Statement* stmt, size_t i);

}  // namespace lm::driver

#endif  // LM_DRIVER_BINDINGS_H_
