// Long statements: a statement longer than the module's record holds goes
// to the gateway in parts under its statement handle, each an ordinary
// ORVA_SQLPrepare or ORVA_SQLExecute, and the gateway runs it when the last
// part has come (docs/statement_parts.md).
#ifndef LM_DRIVER_STATEMENT_PARTS_H_
#define LM_DRIVER_STATEMENT_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/diag_records.h"
#include "login_dialog_loader.h"

namespace lm::driver {

// The longest statement the driver sends (in parts).
inline constexpr size_t kMaxStatementBytes = 16 * 1024 * 1024;

// The part texts of sql, each with its header and at most field_width - 1
// bytes, its piece never cut inside a character of the host's narrow set;
// utf8 tells whether that set is UTF-8 (else the C library's multibyte
// functions step through the characters of the LC_CTYPE locale). sql must
// be longer than field_width - 1 bytes.
std::vector<std::string> SplitIntoParts(std::string_view sql,
                                        size_t field_width, bool utf8);

// Sends sql under the statement number handle with ORVA_SQLExecute (execute)
// or ORVA_SQLPrepare: whole when it fits the record, else in parts, and
// leaves the reply to the whole statement (the last part's) in *result, a
// record the caller zeroed. False with the reason added to *diag when a call
// of the module failed, or when the gateway refused or did not take a part
// before the last (then nothing more is sent).
bool SendStatementText(const login_dialog::Module& api, int32_t handle,
                       bool execute, const std::string& sql,
                       StatementResult* result, const Dialect& dialect,
                       Diagnostics* diag);

}  // namespace lm::driver

#endif  // LM_DRIVER_STATEMENT_PARTS_H_
