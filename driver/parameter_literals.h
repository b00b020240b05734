// Statement parameters: where the markers of a statement are, and the
// literals that stand in for them.
//
// The gateway takes a statement as one text, so a parameter's value travels
// as a literal the connection's dialect writes in the engine's own syntax
// (dialect.h): a text quoted with its quotes doubled, a blob in the
// engine's hex form, a number in the C locale's form, NULL. A literal is always
// one token of its own: whatever the value holds, the statement keeps the shape
// the application wrote.
//
// The scanner that finds the markers skips what is not code: string
// literals, quoted identifiers and comments (`--` to the end of the line,
// `/* */`), so that a `?` inside them is no marker. The escape clauses
// (escape_clauses.h) read the statement with the same scanner.
// Pure functions, no shared state.
#ifndef LM_DRIVER_PARAMETER_LITERALS_H_
#define LM_DRIVER_PARAMETER_LITERALS_H_

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/decimal_text.h"
#include "driver/diag_records.h"
#include "driver/dialect.h"

namespace lm::driver {

// A piece of a statement's text: code, or something code does not look
// into (a string literal, a quoted identifier, a comment).
struct SqlSpan {
  size_t begin = 0;
  size_t end = 0;  // one past the last byte
  bool code = true;
};

// The statement cut into spans, in order, covering every byte: '…' and
// "…" (their quote doubled inside), and what else the dialect's syntax
// knows ([ident] and `ident`, E'…' with backslash escapes, $tag$…$tag$). A
// literal or comment that never ends runs to the end of the text.
std::vector<SqlSpan> SplitSql(std::string_view sql, const Dialect& dialect);

// The byte positions of the parameter markers (a `?` in code).
std::vector<size_t> FindMarkers(std::string_view sql, const Dialect& dialect);

// One parameter value as the application's buffers give it.
struct ParamValue {
  SQLSMALLINT c_type = SQL_C_CHAR;     // never SQL_C_DEFAULT
  SQLSMALLINT sql_type = SQL_VARCHAR;  // the parameter's SQL type
  bool is_null = false;
  const void* data = nullptr;
  size_t length = 0;  // bytes (texts, blobs)
  // SQL_C_NUMERIC: the application descriptor's precision and scale, which
  // say what the struct's digits stand for (its own fields are not read).
  SQLSMALLINT precision = kDefaultNumericPrecision;
  SQLSMALLINT scale = 0;
};

// The literal for value in the dialect's syntax into *out; false with the
// reason added to *diag: 22018 a text that is no number of a numeric SQL
// type, 22007 an impossible date or time, 22003 a number the engine has no
// literal for or an SQL_C_NUMERIC of more digits than its precision, HY104
// an SQL_C_NUMERIC precision outside 1 to 38, 22021 a text the engine cannot
// hold (NUL or bytes that are not UTF-8, where the engine refuses them), HY003
// a C type the driver does not convert (one IsConvertedCType of c_types.h
// refuses).
bool WriteLiteral(const ParamValue& value, const Dialect& dialect,
                  std::string* out, Diagnostics* diag);

// The statement with each marker (positions from FindMarkers) replaced by
// its literal, a blank put between a literal and a neighbouring word so
// that the two never read as one token.
std::string FillMarkers(std::string_view sql,
                        const std::vector<size_t>& markers,
                        const std::vector<std::string>& literals);

}  // namespace lm::driver

#endif  // LM_DRIVER_PARAMETER_LITERALS_H_
