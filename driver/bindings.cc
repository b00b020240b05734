// Bound columns (SQLBindCol) and SQLGetData: the current row's fields
// converted into the application's buffers, column- or row-wise.
#include "driver/bindings.h"

#include "driver/c_types.h"
#include "driver/cursor.h"

namespace lm::driver {

SQLRETURN FillBoundRow(Statement* stmt, size_t i) {
  SQLRETURN rc = SQL_SUCCESS;
  for (size_t c = 0; c < stmt->bindings.size(); ++c) {
    const Binding& b = stmt->bindings[c];
    if (!b.bound) continue;
    if (c >= stmt->columns.size()) {
      stmt->diag.Add("07009", "column " + std::to_string(c + 1) +
                                  " is bound but the result has " +
                                  std::to_string(stmt->columns.size()));
      return SQL_ERROR;
    }
    SQLLEN offset = stmt->bind_offset_ptr ? *stmt->bind_offset_ptr : 0;
    Target target;
    target.c_type = b.c_type;
    target.buffer = BoundValue(b.buffer, offset, stmt->row_bind_type,
                               BoundValueSize(b.c_type, b.buffer_length), i);
    target.buffer_length = b.buffer_length;
    target.precision = b.precision;
    target.scale = b.scale;
    target.indicator = reinterpret_cast<SQLLEN*>(
        BoundValue(b.indicator, offset, stmt->row_bind_type,
                   static_cast<SQLLEN>(sizeof(SQLLEN)), i));
    SQLRETURN one =
        ConvertField(stmt->columns[c], CurrentField(stmt, c), target, nullptr,
                     stmt->max_length, &stmt->diag);
    if (one == SQL_ERROR) return SQL_ERROR;
    if (one == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

SQLRETURN BindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator) {
  stmt->diag.Clear();
  if (column == 0) {
    stmt->diag.Add("07009", "bookmarks are not supported");
    return SQL_ERROR;
  }
  if (buffer_length < 0) {
    stmt->diag.Add("HY090", "negative buffer length");
    return SQL_ERROR;
  }
  if (column > kMaxColumns) {
    stmt->diag.Add("07009", "invalid column number " + std::to_string(column));
    return SQL_ERROR;
  }
  if (stmt->bindings.size() < column) stmt->bindings.resize(column);
  Binding& b = stmt->bindings[column - 1];
  if (buffer == nullptr && indicator == nullptr) {
    b = Binding{};  // unbinds the column
    return SQL_SUCCESS;
  }
  // A new C type resets the descriptor's precision and scale, as setting
  // SQL_DESC_TYPE does.
  b = Binding{};
  b.bound = true;
  b.c_type = c_type;
  b.buffer = buffer;
  b.buffer_length = buffer_length;
  b.indicator = indicator;
  return SQL_SUCCESS;
}

SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                  SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* indicator) {
  stmt->diag.Clear();
  if (!stmt->HasCursor() || !stmt->cursor.current_row) {
    stmt->diag.Add("24000", "no current row: fetch a row first");
    return SQL_ERROR;
  }
  if (stmt->row_array_size > 1) {
    stmt->diag.Add("HYC00", "SQLGetData needs a rowset of one row");
    return SQL_ERROR;
  }
  if (!KnownColumn(stmt, column, "")) return SQL_ERROR;
  if (buffer_length < 0) {
    stmt->diag.Add("HY090", "negative buffer length");
    return SQL_ERROR;
  }
  if (column != stmt->cursor.getdata_column) {
    stmt->cursor.getdata_column = column;
    stmt->cursor.pieces = PieceState{};
  }
  // SQL_ARD_TYPE takes the type, precision and scale of the column's
  // record in the application row descriptor; SQL_C_NUMERIC takes that
  // record's precision and scale when the record is of that type (the
  // application set them for it), else the defaults.
  const Binding* record =
      column <= stmt->bindings.size() &&
              stmt->bindings[column - 1].c_type != SQL_C_DEFAULT
          ? &stmt->bindings[column - 1]
          : nullptr;
  if (c_type == SQL_ARD_TYPE) c_type = record ? record->c_type : SQL_C_DEFAULT;
  Target target{c_type, buffer, buffer_length, indicator};
  if (record && record->c_type == c_type) {
    target.precision = record->precision;
    target.scale = record->scale;
  }
  return ConvertField(stmt->columns[column - 1], CurrentField(stmt, column - 1),
                      target, &stmt->cursor.pieces, stmt->max_length,
                      &stmt->diag);
}

}  // namespace lm::driver
