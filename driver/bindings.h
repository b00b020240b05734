// Bound columns: the application's buffers for each column (SQLBindCol,
// column- or row-wise, with the bind offset), filled from the current row.
// SQLBindCol and SQLGetData themselves are declared in handles.h. Not
// thread-safe; the entry points serialise.
#ifndef LM_DRIVER_BINDINGS_H_
#define LM_DRIVER_BINDINGS_H_

#include <cstddef>

#include "driver/handles.h"

namespace lm::driver {

// Converts the current row into the bound buffers of rowset row i: success,
// success with info (a conversion warning), or SQL_ERROR with the reason in
// the statement's diagnostics.
SQLRETURN FillBoundRow(Statement* stmt, size_t i);

}  // namespace lm::driver

#endif  // LM_DRIVER_BINDINGS_H_
