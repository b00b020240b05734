// ODBC type descriptions.
#include "gateway/sql_types.h"

#include <cctype>
#include <string>

#include "common/ascii_text.h"

namespace lm::gateway {
namespace {

// Turns the declared text of a column into an ODBC type with its sizes, and that type into the
// fields of a catalog row. TypeOfDeclared upper-cases the text, reads the numbers in its
// parentheses and picks a type code by substring, and MakeSqlType adds the sizes that belong to
// the code. AppendColumnFields then writes such a type out field by field. In the sizes, -1 means
// not declared or not applicable, and it becomes NULL in the row. The functions keep no state
// between calls.
std::string Upper(std::string_view text) { return AsciiUppercase(text); }

bool Has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The numbers in the parentheses of "NAME(p)" or "NAME(p, s)".
void ReadLengths(const std::string& text, int32_t* length, int32_t* scale) {
  // "NUMERIC(10,2)" stores 10 in length at the comma and 2 in scale at the closing parenthesis.
  // Without a parenthesis both keep the caller's values.
  const size_t open = text.find('(');
  if (open == std::string::npos) return;
  int32_t* target = length;
  int32_t value = -1;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value = (value < 0 ? 0 : value);
      // Checked before the multiplication: 100000000 can still take one more digit and fit in 32
      // bits, a larger value might not.
      if (value > 100000000) return;
      value = value * 10 + (c - '0');
    } else if (c == ',' && target == length) {
      *target = value;
      target = scale;
      value = -1;
    } else if (c == ')') {
      break;
    } else if (c != ' ') {
      // Text such as "(MAX)" ends the reading here; a length already stored at a comma stays.
      return;
    }
  }
  *target = value;
}

// Unlike Number, keeps negative values, since type codes such as -7 are real values and not a
// missing size.
rowtext::FieldValue Int(int32_t value) {
  return rowtext::FieldValue::Text(std::to_string(value));
}

// -1 stands for "not applicable", which a catalog row carries as NULL.
rowtext::FieldValue Number(int32_t value) {
  return value < 0 ? rowtext::FieldValue::Null()
                   : rowtext::FieldValue::Text(std::to_string(value));
}

}  // namespace

SqlType MakeSqlType(int32_t code, int32_t length, int32_t scale) {
  // The types whose sizes no declared length or scale changes: code,
  // column_size, decimal_digits, buffer_length, radix, is_character.
  static constexpr SqlType kFixedSizes[] = {
      {kSqlBit, 1, -1, 1, -1, false},
      {kSqlBigInt, 19, 0, 8, 10, false},
      {kSqlInteger, 10, 0, 4, 10, false},
      {kSqlFloat, 15, -1, 8, 10, false},
      {kSqlDouble, 15, -1, 8, 10, false},
      {kSqlTypeDate, 10, -1, 6, -1, false},
      {kSqlLongVarChar, kLongColumnSize, -1, kLongColumnSize, -1, true},
  };
  for (const SqlType& fixed : kFixedSizes) {
    if (fixed.code == code) return fixed;
  }
  SqlType t;
  t.code = code;
  switch (code) {
    case kSqlNumeric:
    case kSqlDecimal:
      // Neither precision nor scale declared: room for what sum and avg
      // give. A precision without a scale has scale 0, as in SQL.
      t.column_size = length > 0 ? length : kNumericPrecision;
      t.decimal_digits = scale >= 0 ? scale : length > 0 ? 0 : kNumericScale;
      t.buffer_length = t.column_size + 2;
      t.radix = 10;
      break;
    case kSqlTypeTimestamp:
      t.decimal_digits = scale > 0 ? scale : 0;
      t.column_size = 19 + (scale > 0 ? scale + 1 : 0);
      t.buffer_length = 16;
      break;
    case kSqlTypeTime:
      t.decimal_digits = scale > 0 ? scale : 0;
      t.column_size = 8 + (scale > 0 ? scale + 1 : 0);
      t.buffer_length = 6;
      break;
    case kSqlGuid:
      t.column_size = 36;
      t.buffer_length = 16;
      break;
    case kSqlVarBinary:
      t.column_size = length > 0 ? length : kLongColumnSize;
      t.buffer_length = t.column_size;
      break;
    default:  // kSqlVarChar and anything without sizes of its own
      t.column_size = length > 0 ? length : 255;
      t.buffer_length = t.column_size;
      t.is_character = true;
      break;
  }
  return t;
}

SqlType TypeOfDeclared(std::string_view declared) {
  const std::string upper = Upper(declared);
  int32_t length = -1;
  int32_t scale = -1;
  ReadLengths(upper, &length, &scale);
  if (Has(upper, "BOOL")) return MakeSqlType(kSqlBit);
  if (Has(upper, "BIGINT") || Has(upper, "INT8"))
    return MakeSqlType(kSqlBigInt);
  if (Has(upper, "INT")) return MakeSqlType(kSqlBigInt);
  if (Has(upper, "CHAR") || Has(upper, "CLOB") || Has(upper, "TEXT")) {
    if (length <= 0) return MakeSqlType(kSqlLongVarChar);
    const bool fixed = Has(upper, "CHAR") && !Has(upper, "VAR");
    return MakeSqlType(fixed ? kSqlChar : kSqlVarChar, length);
  }
  if (Has(upper, "BLOB") || upper.empty())
    return MakeSqlType(kSqlVarBinary, length);
  if (Has(upper, "REAL") || Has(upper, "FLOA") || Has(upper, "DOUB")) {
    return MakeSqlType(kSqlDouble);
  }
  if (Has(upper, "DATETIME") || Has(upper, "TIMESTAMP")) {
    return MakeSqlType(kSqlTypeTimestamp, -1,
                       length >= 0 ? length : kSqliteTimestampDigits);
  }
  if (Has(upper, "DATE")) return MakeSqlType(kSqlTypeDate);
  return MakeSqlType(kSqlNumeric, length, scale);
}

void AppendColumnFields(const SqlType& type, std::string_view type_name,
                        bool nullable, const rowtext::FieldValue& default_value,
                        int32_t ordinal, rowtext::ValueRow* row) {
  const bool is_datetime = type.code == kSqlTypeDate ||
                           type.code == kSqlTypeTime ||
                           type.code == kSqlTypeTimestamp;
  row->push_back(Int(type.code));  // DATA_TYPE
  row->push_back(
      rowtext::FieldValue::Text(std::string(type_name)));  // TYPE_NAME
  row->push_back(Number(type.column_size));                // COLUMN_SIZE
  row->push_back(Number(type.buffer_length));              // BUFFER_LENGTH
  row->push_back(Number(type.decimal_digits));             // DECIMAL_DIGITS
  row->push_back(Number(type.radix));                      // NUM_PREC_RADIX
  row->push_back(Int(nullable ? 1 : 0));                   // NULLABLE
  row->push_back(rowtext::FieldValue::Null());             // REMARKS
  row->push_back(default_value);                           // COLUMN_DEF
  row->push_back(Int(is_datetime ? 9 : type.code));        // SQL_DATA_TYPE
  row->push_back(is_datetime
                     ? Int(type.code - kSqlTypeDate + 1)
                     : rowtext::FieldValue::Null());  // SQL_DATETIME_SUB
  row->push_back(type.is_character
                     ? Number(type.buffer_length)
                     : rowtext::FieldValue::Null());  // CHAR_OCTET_LENGTH
  row->push_back(Int(ordinal));                       // ORDINAL_POSITION
  row->push_back(
      rowtext::FieldValue::Text(nullable ? "YES" : "NO"));  // IS_NULLABLE
}

}  // namespace lm::gateway
