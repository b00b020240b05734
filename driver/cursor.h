// The cursor over a statement's result set: the rows of the current trip
// (or of a result the driver made itself), the current row, and where the
// trips stand. SQLFetch and SQLFetchScroll move it; bound
// columns and SQLGetData read the current row through CurrentField. Not
// thread-safe; the entry points serialise.
#ifndef LM_DRIVER_CURSOR_H_
#define LM_DRIVER_CURSOR_H_

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/row_pieces.h"
#include "common/row_text.h"
#include "driver/column_description.h"
#include "driver/diag_records.h"
#include "driver/value_convert.h"
#include "login_dialog.h"

namespace lm::driver {

struct Statement;
class Dialect;

// The decoded rows of a result set (the reply's row text, or rows the driver
// made itself).
using rowtext::RowBatch;

// Where a statement's cursor stands: the rows of the current trip (or the
// whole of a local result set), the index of the current row, where the
// trips stand, and SQLGetData's place within the current row.
struct Cursor {
  RowBatch batch;
  size_t next_row = 0;  // index in batch of the row SQLFetch gives next
  std::optional<size_t> current_row;  // index in batch of the current row
  bool more_trips = false;            // the gateway may have more rows
  int32_t next_trip = 1;
  uint64_t rows_handed = 0;  // rows given to the application so far
  std::unique_ptr<FetchResult> fetch_record;  // kept from trip to trip
  // A row longer than a trip, joined from the pieces its trips bring.
  rowtext::PieceJoiner row_pieces;

  // SQLGetData's place within the current row.
  SQLUSMALLINT getdata_column = 0;
  PieceState pieces;
};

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
// announces no rows and carries none is the last (*last true), and so is a
// trip of rows with the last trip's mark (common/last_trip.h). False, with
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
