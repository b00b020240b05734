// ODBC descriptions of SQL types named by text, shared by the engines: the
// SQL type code, the column size and the other numbers of a result column
// and of an SQLColumns row.
#ifndef LM_GATEWAY_SQL_TYPES_H_
#define LM_GATEWAY_SQL_TYPES_H_

#include <cstdint>
#include <string_view>

#include "common/row_text.h"

namespace lm::gateway {

// ODBC SQL type codes used in the replies.
enum SqlTypeCode : int32_t {
  kSqlGuid = -11,
  kSqlBit = -7,
  kSqlBigInt = -5,
  kSqlVarBinary = -3,
  kSqlLongVarChar = -1,
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlFloat = 6,
  kSqlDouble = 8,
  kSqlVarChar = 12,
  kSqlTypeDate = 91,
  kSqlTypeTime = 92,
  kSqlTypeTimestamp = 93,
};

// The precision and scale of a NUMERIC whose column declares none
// (PostgreSQL's unconstrained numeric, sum and avg; SQLite's NUMERIC).
inline constexpr int32_t kNumericPrecision = 28;
inline constexpr int32_t kNumericScale = 6;

// The fractional digits of a SQLite DATETIME or TIMESTAMP without a declared
// precision: SQLite keeps the text as given, so as many as ODBC carries.
inline constexpr int32_t kSqliteTimestampDigits = 9;

// Size of a long text or binary column whose length the engine does not
// bound.
inline constexpr int32_t kLongColumnSize = 65535;

struct SqlType {
  int32_t code = kSqlVarChar;
  int32_t column_size = 255;
  int32_t decimal_digits = -1;  // -1: not applicable
  int32_t buffer_length = 255;  // bytes of the value in its C default form
  int32_t radix = -1;           // 10 for numbers, -1: not applicable
  bool is_character = false;    // CHAR_OCTET_LENGTH applies
};

// The sizes that go with an SQL type code. length is the declared length
// (characters, bytes, or a NUMERIC's or DECIMAL's precision) and scale a
// NUMERIC's or DECIMAL's scale or a TIME's or TIMESTAMP's fractional digits;
// -1 when not declared.
SqlType MakeSqlType(int32_t code, int32_t length = -1, int32_t scale = -1);

// The type of a column declared with the given text, by SQLite's rules of
// type affinity ("INTEGER", "VARCHAR(20)", "NUMERIC(10,2)", "REAL"...), with
// BOOL..., DATE and DATETIME/TIMESTAMP told apart from other numeric names.
// Every INT name is BIGINT (SQLite keeps any integer in 64 bits, whatever
// the name); CHAR(n) and CHARACTER(n) are CHAR. Case does not matter; a name
// of no known kind is NUMERIC.
SqlType TypeOfDeclared(std::string_view declared);

// The values of an SQLColumns row from DATA_TYPE on, appended to row:
// DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH,
// DECIMAL_DIGITS, NUM_PREC_RADIX, NULLABLE, REMARKS, COLUMN_DEF,
// SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH, ORDINAL_POSITION,
// IS_NULLABLE. default_value null: \N.
void AppendColumnFields(const SqlType& type, std::string_view type_name,
                        bool nullable, const rowtext::FieldValue& default_value,
                        int32_t ordinal, rowtext::ValueRow* row);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SQL_TYPES_H_
