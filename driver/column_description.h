// What the driver knows of one result column, and the facts about ODBC SQL
// types that describing and converting a column needs.
//
// The gateway describes each column of a statement in display_column (name,
// type name, SQL type code, column size, decimal digits, nullable); the
// catalog result sets and the driver's own type list describe theirs here.
#ifndef LM_DRIVER_COLUMN_DESCRIPTION_H_
#define LM_DRIVER_COLUMN_DESCRIPTION_H_

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <vector>

namespace lm::driver {

struct ColumnInfo {
  std::string name;                    // column name; may be empty
  std::string type_name;               // the data source's type name
  SQLSMALLINT sql_type = SQL_VARCHAR;  // concise ODBC 3 type code
  SQLULEN column_size = 0;             // ODBC column size; 0 when unknown
  SQLSMALLINT decimal_digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
};

// Reads display_column (the rows: name, type name, SQL type code, column
// size, decimal digits, nullable) into `count` columns. A column the text
// does not describe (the gateway lists as many whole lines as fit in the
// record) gets an empty name and the type VARCHAR of unknown size.
std::vector<ColumnInfo> ParseDisplayColumns(std::string_view display_column,
                                            size_t count);

// Type families.
bool IsCharType(SQLSMALLINT sql_type);     // CHAR, VARCHAR, LONGVARCHAR, W*
bool IsBinaryType(SQLSMALLINT sql_type);   // BINARY, VARBINARY, LONGVARBINARY
bool IsIntegerType(SQLSMALLINT sql_type);  // BIT, TINYINT ... BIGINT
bool IsDateTimeType(SQLSMALLINT sql_type);

// The C type SQL_C_DEFAULT stands for.
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type);
// The type code an ODBC 2 application sees (SQL_DATE for SQL_TYPE_DATE ...).
SQLSMALLINT Odbc2Type(SQLSMALLINT sql_type);
// The verbose type (SQL_DATETIME for the three date and time types) and the
// date-time subcode (0 for the others).
SQLSMALLINT VerboseType(SQLSMALLINT sql_type);
SQLSMALLINT DateTimeSubcode(SQLSMALLINT sql_type);

// SQL_DESC_DISPLAY_SIZE, SQL_DESC_OCTET_LENGTH, SQL_DESC_LENGTH and
// SQL_DESC_PRECISION of a column, as ODBC defines them for its type. An
// unknown size of a text or binary column counts as kUnknownTextSize, and
// so does the size of a long one (a long type, or kUnboundedSize and more).
inline constexpr SQLULEN kUnknownTextSize = 255;
inline constexpr SQLULEN kUnboundedSize = 65535;
SQLLEN DisplaySize(const ColumnInfo& column);
SQLLEN OctetLength(const ColumnInfo& column);
SQLULEN ColumnSize(const ColumnInfo& column);
SQLSMALLINT NumPrecRadix(SQLSMALLINT sql_type);  // 10, 2 or 0
bool IsUnsigned(SQLSMALLINT sql_type);

}  // namespace lm::driver

#endif  // LM_DRIVER_COLUMN_DESCRIPTION_H_
