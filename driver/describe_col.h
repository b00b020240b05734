// The columns of a result as SQLDescribeCol and SQLColAttribute describe
// them: names, types, sizes and the other descriptor fields, from the
// ColumnInfo the statement holds, in the ODBC version the application asked
// for (ODBC 2 type codes for an ODBC 2 application). Texts are written in
// the caller's unit (wide: UTF-16), cut with 01004 where they do not fit.
// Not thread-safe; the entry points serialise.
#ifndef LM_DRIVER_DESCRIBE_COL_H_
#define LM_DRIVER_DESCRIBE_COL_H_

#include "driver/statement.h"

namespace lm::driver {

// Describes the DECIMAL and NUMERIC columns of a reply as a client can
// read them. Readers keep a decimal's characters in a fixed buffer (pyodbc
// in 100 bytes), so the driver hands out at most kMaxDecimalText of them
// (decimal_text.h): a value that needs more is refused (22003) or has its
// fraction cut (01S07), whatever its column says. A column stays a
// DECIMAL or NUMERIC with its precision and scale, or, without a size (a
// NUMERIC of any number of digits), kUnboundedNumericSize and
// kUnboundedNumericScale, as the gateway describes a NUMERIC that declares
// neither precision nor scale. Only a declared precision
// whose values can be longer than kMaxDecimalText (NUMERIC(200)) is
// described as a VARCHAR of that length (its type name kept), so that its
// values come whole as texts.
inline constexpr SQLULEN kUnboundedNumericSize = 28;
inline constexpr SQLSMALLINT kUnboundedNumericScale = 6;
void BoundDescriptions(std::vector<ColumnInfo>* columns);

// The column's description; the name is given as a narrow text. HY010
// before anything was prepared or run, 07009 for a column outside the
// result (bookmarks, column 0, are not supported).
SQLRETURN DescribeCol(Statement* stmt, SQLUSMALLINT column,
                      const ColumnInfo** info);

// One descriptor field of a column (or SQL_DESC_COUNT of the result): a
// text or a number. HY091 for a field the driver does not know.
SQLRETURN ColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                       AttrValue* out);

// SQLDescribeCol: the description written into the caller's buffers (any of
// which may be null); the name counted in the caller's units.
SQLRETURN WriteColumnDescription(Statement* stmt, SQLUSMALLINT column,
                                 SQLPOINTER name, SQLSMALLINT capacity,
                                 SQLSMALLINT* name_length,
                                 SQLSMALLINT* data_type, SQLULEN* column_size,
                                 SQLSMALLINT* decimal_digits,
                                 SQLSMALLINT* nullable, bool wide);

// SQLColAttribute: a text field into text (`capacity` bytes, length in
// *length), a number into *numeric.
SQLRETURN WriteColumnAttribute(Statement* stmt, SQLUSMALLINT column,
                               SQLUSMALLINT field, SQLPOINTER text,
                               SQLSMALLINT capacity, SQLSMALLINT* length,
                               SQLLEN* numeric, bool wide);

}  // namespace lm::driver

#endif  // LM_DRIVER_DESCRIBE_COL_H_
