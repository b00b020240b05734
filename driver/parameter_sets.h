// Running a statement with parameters: each parameter set (row of the
// parameter arrays) becomes the statement with literals in place of its
// markers (parameter_literals.h), run as one statement; data at execution is
// gathered with SQLParamData and SQLPutData first. Not thread-safe; the
// entry points serialise.
#ifndef LM_DRIVER_PARAMETER_SETS_H_
#define LM_DRIVER_PARAMETER_SETS_H_

#include <string>
#include <vector>

#include "driver/parameter_literals.h"
#include "driver/statement.h"

namespace lm::driver {

// Runs sql (whose markers are at `markers`) with the bound parameters:
// SQL_NEED_DATA when a value comes at execution, else the outcome of the
// sets. Without markers it is RunText.
SQLRETURN ExecuteWithParams(Statement* stmt, std::string sql,
                            std::vector<size_t> markers);

// Runs one complete statement text (statement.cc).
SQLRETURN RunText(Statement* stmt, const std::string& sql);

// Forgets an execution that waits for data.
void EndNeedData(Statement* stmt);

}  // namespace lm::driver

#endif  // LM_DRIVER_PARAMETER_SETS_H_
