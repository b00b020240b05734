// The application's C types and the arrays it binds with them.
//
// A bound column or parameter is an array of values of one C type, with an
// array of length indicators beside it. A value of a fixed-size type takes
// the type's size; a text or blob takes the buffer length the application
// gave. Bound column-wise, the values of an array follow each other; bound
// row-wise, each row is a record of bind_type bytes and the value of row i
// lies i records after the first. A bind offset moves every array alike.
// SQLBindCol's columns and SQLBindParameter's parameters are laid out the
// same way, so both find their values here. Pure functions, thread-safe.
#ifndef LM_DRIVER_C_TYPES_H_
#define LM_DRIVER_C_TYPES_H_

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

namespace lm::driver {

// The bytes a value of a fixed-size C type takes: the integers, BIT, FLOAT,
// DOUBLE, the dates, times and timestamps, SQL_C_GUID, SQL_C_NUMERIC. 0 for the
// texts and blobs (SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY), whose values are as
// long as the application says, and for a C type the driver does not convert.
size_t FixedCTypeSize(SQLSMALLINT c_type);

// Whether the driver converts values of this C type, into a column's
// buffer and out of a parameter's: the texts, the blobs and every
// fixed-size type (not the intervals).
bool IsConvertedCType(SQLSMALLINT c_type);

// The bytes one value of a column-wise bound array takes: the C type's
// size, or for a text or blob (and a type the driver does not convert) the
// buffer length the application gave.
SQLLEN BoundValueSize(SQLSMALLINT c_type, SQLLEN buffer_length);

// The address of row `row`'s value in an array bound at base: base moved by
// offset (the bind offset; 0 for none), then `row` values of value_size
// bytes when bind_type is SQL_BIND_BY_COLUMN (0), or `row` records of
// bind_type bytes when bound row-wise. Null for a null base. The address
// need not be aligned for the value's type in a row-wise binding.
char* BoundValue(void* base, SQLLEN offset, SQLULEN bind_type,
                 SQLLEN value_size, size_t row);

}  // namespace lm::driver

#endif  // LM_DRIVER_C_TYPES_H_
