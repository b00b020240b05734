// The cursor over a result set: the rows come from the gateway trip by trip
// (ORVA_SQLFetch with trip 1, 2, ... until a trip brings no rows, or one is
// marked as the last), or all at
// once from a result the driver made itself, and are handed to the
// application a rowset at a time.
#include "driver/cursor.h"

#include "common/last_trip.h"
#include "driver/bindings.h"
#include "driver/dialect.h"
#include "driver/module_link.h"
#include "driver/module_records.h"
#include "driver/statement.h"

namespace lm::driver {
namespace {

// The most bytes of one row's text the driver joins from pieces: the
// gateway's own bound on a row (max_row_bytes) is at most 1 GiB.
constexpr size_t kMostRowText = size_t{1} << 30;

// Whether a trip is marked as the result's last (common/last_trip.h): the
// session asked for the mark at connect (MarkLastTrips).
bool MarksLastTrip(const FetchResult& record) {
  return rowtext::IsLastTripMark(record.native_error_code,
                                 FieldText(record.error));
}

// Whether a trip carries a piece of a row longer than a trip
// (common/row_pieces.h): the gateway's error code with the mark.
bool CarriesPiece(const FetchResult& record) {
  return record.native_error_code != 0 &&
         rowtext::IsPiece(FieldText(record.information));
}

// Takes the trip of a piece. True when the row is whole and in the batch, or
// (*more) when it goes on in the next trip; false with the reason in the
// diagnostics for a piece that does not follow the ones before.
bool TakePiece(Statement* stmt, const FetchResult& record, bool* more) {
  Cursor& cursor = stmt->cursor;
  std::string why;
  const auto where = [&] {
    return "trip " + std::to_string(cursor.next_trip) + " of the result set";
  };
  cursor.row_pieces.AcceptBase64(stmt->dbc->base64_in_pieces);
  switch (cursor.row_pieces.Add(FieldText(record.information), kMostRowText,
                                &why)) {
    case rowtext::PieceJoiner::Result::kDamaged:
      stmt->diag.Add("HY000", where() + " is damaged: " + why);
      return false;
    case rowtext::PieceJoiner::Result::kMore:
      *more = true;
      return true;
    case rowtext::PieceJoiner::Result::kComplete:
      break;
  }
  *more = false;
  const bool read = cursor.batch.Decode(
      cursor.row_pieces.line(), RowBatch::Shape::kExact, stmt->columns.size(),
      &why,
      cursor.row_pieces.form() == rowtext::BinaryForm::kBase64
          ? RowBatch::Binary::kBase64
          : RowBatch::Binary::kHex);
  cursor.row_pieces.Reset();
  if (!read) {
    stmt->diag.Add("HY000", where() + " ends a row that is damaged: " + why);
    return false;
  }
  return true;
}

// Reads the next trip of the result set into the batch, and the trips after
// it while they bring pieces of one row. False with the reason in the
// diagnostics; the same trip is asked again next time (the pieces taken
// before it are kept).
bool LoadTrip(Statement* stmt) {
  const login_dialog::Module* api = LoadModule(stmt->dbc, &stmt->diag, "08003");
  if (api == nullptr) return false;
  for (;;) {
    FetchResult* record = ClearedFetchResult(&stmt->cursor.fetch_record);
    stmt->cursor.batch.Clear();
    stmt->cursor.next_row = 0;
    if (api->fetch(stmt->number, stmt->cursor.next_trip, record) !=
        ORVA_SUCCESS) {
      stmt->diag.Add(ModuleCallFailed("ORVA_SQLFetch"));
      return false;
    }
    if (CarriesPiece(*record)) {
      bool more = false;
      if (!TakePiece(stmt, *record, &more)) return false;
      ++stmt->cursor.next_trip;
      if (more) continue;
      return true;
    }
    if (stmt->cursor.row_pieces.pending() &&
        !FetchError(*record, DialectOf(stmt->dbc))) {
      stmt->diag.Add("HY000", "trip " + std::to_string(stmt->cursor.next_trip) +
                                  " of the result set broke off a row that "
                                  "came in pieces: the reply is damaged");
      return false;
    }
    bool last = false;
    if (!ReadTrip(*record, stmt->cursor.next_trip, stmt->columns.size(),
                  &stmt->cursor.batch, &last, DialectOf(stmt->dbc),
                  &stmt->diag)) {
      return false;
    }
    if (last) {
      stmt->cursor.more_trips = false;
      return true;
    }
    ++stmt->cursor.next_trip;
    return true;
  }
}

// What NextRow found: kEnd covers both the row limit and the end of the rows, and kError means
// that a trip failed to load.
enum class Next { kRow, kEnd, kError };

// Moves to the next row of the result set, loading trips as needed.
Next NextRow(Statement* stmt) {
  if (stmt->max_rows > 0 && stmt->cursor.rows_handed >= stmt->max_rows) {
    return Next::kEnd;
  }
  while (stmt->cursor.next_row >= stmt->cursor.batch.rows()) {
    if (!stmt->cursor.more_trips) {
      stmt->cursor.current_row.reset();
      return Next::kEnd;
    }
    stmt->cursor.current_row.reset();
    if (!LoadTrip(stmt)) return Next::kError;
  }
  stmt->cursor.current_row = stmt->cursor.next_row++;
  ++stmt->cursor.rows_handed;
  stmt->cursor.getdata_column = 0;
  stmt->cursor.pieces = PieceState{};
  return Next::kRow;
}

}  // namespace

bool ReadTrip(const FetchResult& record, int32_t trip, size_t columns,
              RowBatch* batch, bool* last, const Dialect& dialect,
              Diagnostics* diag) {
  batch->Clear();
  *last = false;
  const bool marked = MarksLastTrip(record);
  if (auto failure = FetchError(record, dialect)) {
    diag->Add(std::move(*failure));
    return false;
  }
  std::string_view information = FieldText(record.information);
  // Named only in a failure's message, so made only for one.
  auto where = [trip] {
    return "trip " + std::to_string(trip) + " of the result set";
  };
  if (record.no_of_result_sets < 0) {
    diag->Add("HY000",
              where() + " announced " +
                  std::to_string(record.no_of_result_sets) + " rows" +
                  (information.empty() ? "" : " and carried rows anyway") +
                  ": the reply is damaged");
    return false;
  }
  if (record.no_of_result_sets == 0) {
    if (!information.empty()) {
      diag->Add("HY000", where() +
                             " announced no rows but carried row text: the "
                             "reply is damaged");
      return false;
    }
    *last = true;
    return true;
  }
  std::string why;
  if (!batch->Decode(information, RowBatch::Shape::kExact, columns, &why)) {
    diag->Add("HY000", where() + " is damaged: " + why);
    return false;
  }
  if (batch->rows() != static_cast<size_t>(record.no_of_result_sets)) {
    diag->Add("HY000", where() + " carried " + std::to_string(batch->rows()) +
                           " rows where the gateway announced " +
                           std::to_string(record.no_of_result_sets));
    batch->Clear();
    return false;
  }
  *last = marked;
  return true;
}

void ResetCursor(Statement* stmt) {
  stmt->cursor.batch.Clear();
  stmt->cursor.next_row = 0;
  stmt->cursor.current_row.reset();
  stmt->cursor.more_trips = false;
  stmt->cursor.next_trip = 1;
  stmt->cursor.rows_handed = 0;
  stmt->cursor.getdata_column = 0;
  stmt->cursor.pieces = PieceState{};
  stmt->cursor.row_pieces.Reset();
}

std::optional<std::string_view> CurrentField(const Statement* stmt,
                                             size_t column) {
  size_t row = *stmt->cursor.current_row;
  if (stmt->cursor.batch.is_null(row, column)) return std::nullopt;
  return stmt->cursor.batch.value(row, column);
}

SQLRETURN Fetch(Statement* stmt) {
  return FetchScroll(stmt, SQL_FETCH_NEXT, 0);
}

SQLRETURN FetchScroll(Statement* stmt, SQLSMALLINT orientation,
                      SQLLEN /*offset*/) {
  stmt->diag.Clear();
  if (!stmt->HasCursor()) {
    stmt->diag.Add("24000", "no result set is open");
    return SQL_ERROR;
  }
  if (orientation != SQL_FETCH_NEXT) {
    stmt->diag.Add("HY106", "the cursor is forward-only: only SQL_FETCH_NEXT");
    return SQL_ERROR;
  }
  size_t size = stmt->row_array_size > 0 ? stmt->row_array_size : 1;
  size_t fetched = 0;
  bool with_info = false;
  bool row_error = false;
  for (; fetched < size; ++fetched) {
    Next next = NextRow(stmt);
    if (next == Next::kEnd) break;
    if (next == Next::kError) {
      if (fetched == 0) {
        if (stmt->rows_fetched_ptr) *stmt->rows_fetched_ptr = 0;
        return SQL_ERROR;
      }
      // The rows so far stand; the next fetch asks the same trip again and
      // reports the failure.
      stmt->diag.Clear();
      break;
    }
    SQLRETURN rc = FillBoundRow(stmt, fetched);
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    if (rc == SQL_SUCCESS_WITH_INFO) {
      with_info = true;
      status = SQL_ROW_SUCCESS_WITH_INFO;
    } else if (rc == SQL_ERROR) {
      row_error = true;
      status = SQL_ROW_ERROR;
    }
    if (stmt->row_status_ptr) stmt->row_status_ptr[fetched] = status;
  }
  if (stmt->rows_fetched_ptr) *stmt->rows_fetched_ptr = fetched;
  if (stmt->row_status_ptr) {
    for (size_t i = fetched; i < size; ++i) {
      stmt->row_status_ptr[i] = SQL_ROW_NOROW;
    }
  }
  if (fetched == 0) return SQL_NO_DATA;
  if (row_error) return size == 1 ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
  return with_info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN CloseCursor(Statement* stmt, bool must_be_open) {
  stmt->diag.Clear();
  if (!stmt->HasCursor()) {
    if (must_be_open) {
      stmt->diag.Add("24000", "no cursor is open");
      return SQL_ERROR;
    }
    // A statement that waits for data at execution keeps waiting.
    if (stmt->HasRowCount()) stmt->EndResult();
    return SQL_SUCCESS;
  }
  ResetCursor(stmt);
  stmt->EndResult();
  return SQL_SUCCESS;
}

void OpenLocalResult(Statement* stmt, std::vector<ColumnInfo> columns,
                     RowBatch rows) {
  ResetCursor(stmt);
  stmt->BecomeAllocated();
  stmt->sql.clear();
  stmt->prepared_from.clear();
  stmt->describe_pending = false;
  stmt->columns = std::move(columns);
  stmt->cursor.batch = std::move(rows);
  stmt->row_count = -1;
  stmt->BecomeCursorOpen();
}

}  // namespace lm::driver
