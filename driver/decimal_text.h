// Decimal values: the text a DECIMAL or NUMERIC column hands out, and
// SQL_NUMERIC_STRUCT (SQL_C_NUMERIC) in both directions.
//
// A decimal column's value arrives as the engine's text: plain digits, or,
// on an engine that keeps any value in any column, whatever the column
// holds (an integer, a real in the shortest form such as 1e+20, a text that
// is no number at all). A reader is
// given a plain decimal ([-]digits[.digits]) of at most kMaxDecimalText
// characters, however many digits the engine keeps: readers hold a
// decimal's characters in a fixed buffer (pyodbc 4.0.34 copies them into 100
// bytes with its NUL), and a longer text would run past it. Pure functions,
// thread-safe.
#ifndef LM_DRIVER_DECIMAL_TEXT_H_
#define LM_DRIVER_DECIMAL_TEXT_H_

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

namespace lm::driver {

inline constexpr size_t kMaxDecimalText = 99;

// SQL_C_NUMERIC's precision when the application set none (the most
// digits its 16 bytes always hold); its scale is then 0.
inline constexpr SQLSMALLINT kDefaultNumericPrecision = 38;
inline constexpr SQLSMALLINT kMaxNumericPrecision = 38;

enum class DecimalStatus {
  kExact,
  kFractionCut,  // digits after the point were dropped: 01S07
  kOutOfRange,   // the whole part does not fit: 22003
  kInvalid,      // no number: 22018
};

// The longest text a value of NUMERIC(precision, scale) has: sign, whole
// digits (at least the 0 before the point), point and fraction digits.
size_t DecimalTextLength(long precision, long scale);

// The text a decimal column gives a reader: the field as it is when it is a
// plain decimal that fits, else its plain form (no '+', no exponent, no
// leading zeros), its fraction cut to fit kMaxDecimalText. The special
// values NaN, Infinity and -Infinity stay as they are.
DecimalStatus DecimalColumnText(std::string_view field, std::string* out);

// A number's text ([+-]digits[.digits][e[+-]digits], blanks around it) into
// the struct at the given precision (1 to kMaxNumericPrecision) and scale:
// the digits at that scale, those beyond it dropped (kFractionCut); more
// digits than the precision is kOutOfRange.
DecimalStatus TextToNumeric(std::string_view text, SQLSMALLINT precision,
                            SQLSMALLINT scale, SQL_NUMERIC_STRUCT* out);

// The struct's value as a plain decimal at the given precision and scale
// (the application descriptor's, not the struct's own fields, which ODBC
// reads only on output): kOutOfRange when its digits exceed the precision.
DecimalStatus NumericToText(const SQL_NUMERIC_STRUCT& value,
                            SQLSMALLINT precision, SQLSMALLINT scale,
                            std::string* out);

}  // namespace lm::driver

#endif  // LM_DRIVER_DECIMAL_TEXT_H_
