// Sizes of the C types and the layout of bound arrays.
#include "driver/c_types.h"

namespace lm::driver {

size_t FixedCTypeSize(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_ULONG:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_FLOAT:
      return sizeof(float);
    case SQL_C_DOUBLE:
      return sizeof(double);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
      return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_GUID:
      return sizeof(SQLGUID);
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    default:
      return 0;
  }
}

bool IsConvertedCType(SQLSMALLINT c_type) {
  // The three variable-length types are named because their size of 0 looks the same as that of an
  // unsupported type.
  return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR ||
         c_type == SQL_C_BINARY || FixedCTypeSize(c_type) > 0;
}

SQLLEN BoundValueSize(SQLSMALLINT c_type, SQLLEN buffer_length) {
  size_t fixed = FixedCTypeSize(c_type);
  return fixed ? static_cast<SQLLEN>(fixed) : buffer_length;
}

char* BoundValue(void* base, SQLLEN offset, SQLULEN bind_type,
                 SQLLEN value_size, size_t row) {
  // Without this test, a nonzero offset or row would turn a null pointer into a bad address that
  // no longer looks null.
  if (base == nullptr) return nullptr;
  SQLLEN step = bind_type == SQL_BIND_BY_COLUMN
                    ? value_size
                    : static_cast<SQLLEN>(bind_type);
  // For row 3 with offset 0, a 4-byte value lies at byte 12 column-wise, and at byte 72 in records
  // of 24 bytes.
  return static_cast<char*>(base) + offset + step * static_cast<SQLLEN>(row);
}

}  // namespace lm::driver
