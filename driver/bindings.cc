// Bound columns (SQLBindCol) and SQLGetData: the current row's fields
// converted into the application's buffers, column- or row-wise.
#include "driver/bindings.h"

#include "driver/cursor.h"

namespace lm::driver {
namespace {

// Address of a bound buffer for row i of the rowset.
template <typename T>
T* RowAddress(const Statement* stmt, T* base, SQLLEN element_size, size_t i) {
  if (base == nullptr) return nullptr;
  char* p = reinterpret_cast<char*>(base);
  if (stmt->bind_offset_ptr != nullptr) p += *stmt->bind_offset_ptr;
  SQLLEN step = stmt->row_bind_type == SQL_BIND_BY_COLUMN
                    ? element_size
                    : static_cast<SQLLEN>(stmt->row_bind_type);
  return reinterpret_cast<T*>(p + step * static_cast<SQLLEN>(i));
}

// Size of one element of a column-wise bound buffer of the given C type.
SQLLEN ElementSize(const Binding& b) {
  switch (b.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_DEFAULT:
      return b.buffer_length;
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_TINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
      return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
      return b.buffer_length;
  }
}

}  // namespace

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
    SQLLEN element = ElementSize(b);
    Target target;
    target.c_type = b.c_type;
    target.buffer = RowAddress(stmt, static_cast<char*>(b.buffer), element, i);
    target.buffer_length = b.buffer_length;
    target.indicator =
        RowAddress(stmt, b.indicator, static_cast<SQLLEN>(sizeof(SQLLEN)), i);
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
  if (stmt->state != Statement::State::kCursorOpen || !stmt->current_row) {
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
  if (column != stmt->getdata_column) {
    stmt->getdata_column = column;
    stmt->pieces = PieceState{};
  }
  if (c_type == SQL_ARD_TYPE) {
    c_type = column <= stmt->bindings.size() && stmt->bindings[column - 1].bound
                 ? stmt->bindings[column - 1].c_type
                 : SQL_C_DEFAULT;
  }
  Target target{c_type, buffer, buffer_length, indicator};
  return ConvertField(stmt->columns[column - 1], CurrentField(stmt, column - 1),
                      target, &stmt->pieces, stmt->max_length, &stmt->diag);
}

}  // namespace lm::driver
