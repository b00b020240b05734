// Column descriptions and ODBC type facts.
#include "driver/column_description.h"

#include <sqlucode.h>

#include <charconv>

#include "common/row_text.h"
#include "driver/c_types.h"

namespace lm::driver {
namespace {

template <typename Int>
Int NumberOr(std::string_view text, Int fallback) {
  long long value = 0;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (ec != std::errc()) return fallback;
  return static_cast<Int>(value);
}

}  // namespace

std::vector<ColumnInfo> ParseDisplayColumns(std::string_view display_column,
                                            size_t count) {
  rowtext::RowBatch lines;
  lines.Decode(display_column, rowtext::RowBatch::Shape::kLoose, 0, nullptr);
  std::vector<ColumnInfo> columns(count);
  for (size_t i = 0; i < count && i < lines.rows(); ++i) {
    ColumnInfo& c = columns[i];
    c.name = std::string(lines.value(i, 0));
    c.type_name = std::string(lines.value(i, 1));
    c.sql_type = NumberOr<SQLSMALLINT>(lines.value(i, 2), SQL_VARCHAR);
    long long size = NumberOr<long long>(lines.value(i, 3), 0);
    c.column_size = size > 0 ? static_cast<SQLULEN>(size) : 0;
    c.decimal_digits = NumberOr<SQLSMALLINT>(lines.value(i, 4), 0);
    SQLSMALLINT nullable =
        NumberOr<SQLSMALLINT>(lines.value(i, 5), SQL_NULLABLE_UNKNOWN);
    c.nullable = (nullable == SQL_NO_NULLS || nullable == SQL_NULLABLE)
                     ? nullable
                     : SQL_NULLABLE_UNKNOWN;
  }
  return columns;
}

bool IsCharType(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR ||
         t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}

bool IsBinaryType(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

bool IsIntegerType(SQLSMALLINT t) {
  return t == SQL_BIT || t == SQL_TINYINT || t == SQL_SMALLINT ||
         t == SQL_INTEGER || t == SQL_BIGINT;
}

bool IsDateTimeType(SQLSMALLINT t) {
  return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP ||
         t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP;
}

SQLSMALLINT DefaultCType(SQLSMALLINT t) {
  switch (t) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_STINYINT;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_GUID:
      return SQL_C_GUID;
    default:
      return SQL_C_CHAR;  // CHAR family, NUMERIC, DECIMAL, others
  }
}

SQLSMALLINT Odbc2Type(SQLSMALLINT t) {
  switch (t) {
    case SQL_TYPE_DATE:
      return SQL_DATE;
    case SQL_TYPE_TIME:
      return SQL_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_TIMESTAMP;
    default:
      return t;
  }
}

SQLSMALLINT VerboseType(SQLSMALLINT t) {
  return IsDateTimeType(t) ? SQL_DATETIME : t;
}

SQLSMALLINT DateTimeSubcode(SQLSMALLINT t) {
  switch (t) {
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return SQL_CODE_DATE;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return SQL_CODE_TIME;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return SQL_CODE_TIMESTAMP;
    default:
      return 0;
  }
}

SQLULEN ColumnSize(const ColumnInfo& c) {
  switch (c.sql_type) {
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 3;
    case SQL_SMALLINT:
      return 5;
    case SQL_INTEGER:
      return 10;
    case SQL_BIGINT:
      return 19;
    case SQL_REAL:
      return 7;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 15;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return 10;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return c.decimal_digits > 0 ? 9 + c.decimal_digits : 8;
    case SQL_GUID:
      return 36;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return c.decimal_digits > 0 ? 20 + c.decimal_digits : 19;
    default:
      // A text or binary the data source does not bound (the long types,
      // and the size of 65,535 the gateway gives an unbounded one) reports
      // a size a client can lay out; a longer value still comes whole
      // through SQLGetData in pieces, and is cut with 01004 in a buffer of
      // that size, never written past it.
      if (c.sql_type == SQL_LONGVARCHAR || c.sql_type == SQL_WLONGVARCHAR ||
          c.sql_type == SQL_LONGVARBINARY ||
          ((IsCharType(c.sql_type) || IsBinaryType(c.sql_type)) &&
           c.column_size >= kUnboundedSize)) {
        return kUnknownTextSize;
      }
      return c.column_size > 0 ? c.column_size : kUnknownTextSize;
  }
}

SQLLEN DisplaySize(const ColumnInfo& c) {
  switch (c.sql_type) {
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 4;
    case SQL_SMALLINT:
      return 6;
    case SQL_INTEGER:
      return 11;
    case SQL_BIGINT:
      return 20;
    case SQL_REAL:
      return 14;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 24;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return static_cast<SQLLEN>(ColumnSize(c)) + 2;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return static_cast<SQLLEN>(ColumnSize(c)) * 2;
    default:
      return static_cast<SQLLEN>(ColumnSize(c));
  }
}

SQLLEN OctetLength(const ColumnInfo& c) {
  // A number, date or time travels as its default C type; a wide text as
  // two bytes a character.
  SQLSMALLINT c_type = DefaultCType(c.sql_type);
  if (size_t fixed = FixedCTypeSize(c_type)) return static_cast<SQLLEN>(fixed);
  auto size = static_cast<SQLLEN>(ColumnSize(c));
  return c_type == SQL_C_WCHAR ? size * 2 : size;
}

SQLSMALLINT NumPrecRadix(SQLSMALLINT t) {
  switch (t) {
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 2;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return 10;
    default:
      return 0;
  }
}

bool IsUnsigned(SQLSMALLINT t) {
  return !(IsIntegerType(t) || t == SQL_REAL || t == SQL_FLOAT ||
           t == SQL_DOUBLE || t == SQL_NUMERIC || t == SQL_DECIMAL) ||
         t == SQL_BIT;
}

}  // namespace lm::driver
