// ODBC escape clauses ({d '…'}, {t '…'}, {ts '…'}, {fn …}, {oj …},
// {call …}, {escape '…'}) translated into the engine's own SQL (the dialect's
// forms). The text is read with the marker scanner of parameter_literals.h: a
// brace inside a string literal, a quoted identifier or a comment is left
// alone. Clauses may nest ({fn UCASE({fn LTRIM(x)})}). Pure, no shared state.
#ifndef LM_DRIVER_ESCAPE_CLAUSES_H_
#define LM_DRIVER_ESCAPE_CLAUSES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/diag_records.h"
#include "driver/parameter_literals.h"

namespace lm::driver {

// sql with every escape clause translated for the dialect into *out; false
// with the reason added to *diag: 42000 for a clause that does not read
// (an unknown keyword, a brace that never closes, a date that is not one),
// HYC00 for a scalar function or a procedure call the engine lacks, the
// function's name in the message.
bool TranslateEscapes(std::string_view sql, const Dialect& dialect,
                      std::string* out, Diagnostics* diag);

// What SQLGetInfo reports for SQL_STRING_FUNCTIONS, SQL_NUMERIC_FUNCTIONS,
// SQL_TIMEDATE_FUNCTIONS and SQL_SYSTEM_FUNCTIONS: the SQL_FN_ bits of the
// scalar functions {fn} translates for the dialect; 0 for other types.
uint32_t ScalarFunctionBits(unsigned info_type, const Dialect& dialect);

}  // namespace lm::driver

#endif  // LM_DRIVER_ESCAPE_CLAUSES_H_
