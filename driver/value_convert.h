// Converting one result field to the C type an application asks for.
//
// Every value arrives as text (the row text's field, already unescaped):
// numbers in their decimal form, dates as YYYY-MM-DD, times as HH:MM:SS,
// timestamps as YYYY-MM-DD HH:MM:SS[.fraction], binary values in the bytea
// hex form \x0a1b... SQLGetData and bound columns both come here. Text and
// binary targets can be read in pieces: the caller keeps a PieceState per
// column between calls. Pure apart from the buffers given and the calling
// thread's own buffers for wide and hex forms (which keep their room from
// one field to the next): threads may convert at once into targets of their
// own.
#ifndef LM_DRIVER_VALUE_CONVERT_H_
#define LM_DRIVER_VALUE_CONVERT_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/column_description.h"
#include "driver/decimal_text.h"
#include "driver/diag_records.h"

namespace lm::driver {

// Where a converted value goes, as SQLGetData or SQLBindCol describe it.
struct Target {
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLPOINTER buffer = nullptr;  // may be null: only the length is reported
  SQLLEN buffer_length = 0;     // bytes, for text and binary targets
  SQLLEN* indicator = nullptr;  // length or SQL_NULL_DATA; may be null
  // SQL_C_NUMERIC: the precision and scale of the struct written.
  SQLSMALLINT precision = kDefaultNumericPrecision;
  SQLSMALLINT scale = 0;
};

// How far a piecewise read of one field has come.
struct PieceState {
  size_t offset = 0;      // bytes of the converted value already handed out
  bool finished = false;  // the whole value was handed out: SQL_NO_DATA next
};

// Converts a field (nullopt for SQL NULL) of a column to target. With pieces
// null the value is converted once (a bound column: text is cut with 01004);
// with pieces the next piece is handed out and *pieces advanced. max_length
// (SQL_ATTR_MAX_LENGTH, 0 for none) cuts text and binary values silently.
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004 truncated, 01S07
// fractional truncation), SQL_NO_DATA (pieces: nothing left) or SQL_ERROR
// (07006 unsupported conversion, 22002 NULL without indicator, 22003 out of
// range, 22018 not a value of the target's type), adding the record to diag.
// A GUID's text (36 characters, hex digits and four hyphens, braces
// allowed) as the struct; false when the text is no GUID.
bool ParseGuid(std::string_view text, SQLGUID* out);

SQLRETURN ConvertField(const ColumnInfo& column,
                       std::optional<std::string_view> field,
                       const Target& target, PieceState* pieces,
                       SQLULEN max_length, Diagnostics* diag);

// The parsers, exposed for their tests. Each reads the whole text (blanks
// around it allowed) and gives false when it is not such a value.
enum class NumberStatus { kExact, kFractionTruncated, kInvalid, kOutOfRange };
NumberStatus ParseInteger(std::string_view text, int64_t min, int64_t max,
                          int64_t* out);
NumberStatus ParseUnsigned(std::string_view text, uint64_t max, uint64_t* out);
bool ParseDouble(std::string_view text, double* out);
// Date, time or timestamp text to a timestamp; a date alone has time 0, a
// time alone has the date 0-0-0 (has_date false).
bool ParseTimestamp(std::string_view text, SQL_TIMESTAMP_STRUCT* out,
                    bool* has_date, bool* has_time);
// The bytea hex form (\x and two hex digits a byte) to bytes; text that does
// not begin with \x is taken as the bytes themselves.
bool DecodeBinary(std::string_view text, std::string* out);

}  // namespace lm::driver

#endif  // LM_DRIVER_VALUE_CONVERT_H_
