// The columns of a result as SQLDescribeCol and SQLColAttribute describe
// them: names, types, sizes and the other descriptor fields, from the
// ColumnInfo the statement holds, in the ODBC version the application asked
// for (ODBC 2 type codes for an ODBC 2 application). Texts are written in
// the caller's unit (wide: UTF-16), cut with 01004 where they do not fit.
// Not thread-safe; the entry points serialise.
#ifndef LM_DRIVER_COLUMN_ATTRIBUTES_H_
#define LM_DRIVER_COLUMN_ATTRIBUTES_H_

#include "driver/statement.h"

namespace lm::driver {

// Describes the columns of a reply so that no stored value can exceed what
// the description promises: a client sizes its buffers by it, and some
// (pyodbc for DECIMAL and NUMERIC) overrun a buffer that a longer value
// would fill. A DECIMAL or NUMERIC column whose declared precision is no
// bound on its values is described as a VARCHAR (its type name kept):
// always where any value may sit in any column (sizes_bind_values false,
// the dialect's DeclaredSizesBindValues), and wherever the size is not
// given (a NUMERIC without precision, which the gateway describes with
// kUnboundedNumericSize digits and kUnboundedNumericScale, or no scale as
// gateways before it did).
inline constexpr SQLULEN kUnboundedNumericSize = 28;
inline constexpr SQLSMALLINT kUnboundedNumericScale = 6;
void BoundDescriptions(std::vector<ColumnInfo>* columns,
                       bool sizes_bind_values);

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

#endif  // LM_DRIVER_COLUMN_ATTRIBUTES_H_
