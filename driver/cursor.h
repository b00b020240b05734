// The cursor over a statement's result set: the rows of the current trip
// (or of a result the driver made itself), the current row, and where the
// trips stand. SQLFetch and SQLFetchScroll move it; bound
// columns and SQLGetData read the current row through CurrentField. Not
// thread-safe; the entry points serialise.
#ifndef LM_DRIVER_CURSOR_H_
#define LM_DRIVER_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/column_info.h"
#include "driver/statement.h"

namespace lm::driver {

SQLRETURN Fetch(Statement* stmt);
SQLRETURN FetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset);
// SQLCloseCursor (must_be_open) and SQLFreeStmt's SQL_CLOSE: the result set
// is done with.
SQLRETURN CloseCursor(Statement* stmt, bool must_be_open);

// Opens a result set the driver made itself (catalog and type lists).
void OpenLocalResult(Statement* stmt, std::vector<ColumnInfo> columns,
                     RowBatch rows);

// Reads one trip's FetchResult (the reply to ORVA_SQLFetch with trip
// number `trip`) into *batch for a result of `columns` columns. A trip that
// announces no rows and carries none is the last (*last true). False, with
// the reason added to *diag and *batch empty, for the database's error, a
// negative count, a count that does not match the rows the trip carries,
// or row text that cannot be read: no row is ever dropped in silence. The
// database's error is read in the connection's dialect.
bool ReadTrip(const FetchResult& record, int32_t trip, size_t columns,
              RowBatch* batch, bool* last, const Dialect& dialect,
              Diagnostics* diag);

// Forgets the rows, the current row and the trips: the next result set
// starts at trip 1.
void ResetCursor(Statement* stmt);

// The field of the current row in column (from 0): nullopt for NULL. The
// statement must have a current row.
std::optional<std::string_view> CurrentField(const Statement* stmt,
                                             size_t column);

}  // namespace lm::driver

#endif  // LM_DRIVER_CURSOR_H_
